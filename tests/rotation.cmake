# The background loader's stress test, labelled for the ThreadSanitizer
# stage (scripts/stages/40-tsan.sh).
rp_tsan_test(rotation_stress rotation_test TIMEOUT 600 ARGS --gtest_filter=RotationStress.*)
