# The worker-thread and synchronised-call tests again, repeated, for the
# ThreadSanitizer stage (scripts/stages/40-tsan.sh).
rp_tsan_test(platform_threads platform_components_test TIMEOUT 300
             ARGS --gtest_filter=Thread.*:Application.* --gtest_repeat=20)
