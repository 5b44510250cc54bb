# AddressSanitizer + UndefinedBehaviorSanitizer: every unit test.
source "$RP_ROOT/scripts/lib.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rp_build asan && rp_ctest asan -LE 'slow|e2e'
