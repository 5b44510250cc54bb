# The worker-thread and synchronised-call tests again, repeated, for the
# ThreadSanitizer stage (scripts/stages/40-tsan.sh).
add_test(NAME platform_threads
         COMMAND platform_components_test --gtest_filter=Thread.*:Application.* --gtest_repeat=20)
set_tests_properties(platform_threads PROPERTIES LABELS "tsan" TIMEOUT 300)
# The ripple step split into bands over the worker threads.
add_test(NAME ripple_bands COMMAND ripple_test --gtest_filter=RippleStep.Bands* --gtest_repeat=5)
set_tests_properties(ripple_bands PROPERTIES LABELS "tsan" TIMEOUT 300)
