# The background loader's stress test, labelled for the ThreadSanitizer
# stage (scripts/stages/40-tsan.sh).
add_test(NAME rotation_stress COMMAND rotation_test --gtest_filter=RotationStress.*)
set_tests_properties(rotation_stress PROPERTIES LABELS "tsan" TIMEOUT 600)
