# ThreadSanitizer: the background loader's stress test (many ticks, broken
# and missing pictures, the host closing mid-fade).
source "$RP_ROOT/scripts/lib.sh"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
mkdir -p "$RP_ROOT/build"
cmake --preset tsan >"$RP_ROOT/build/tsan.log" 2>&1 || { cat "$RP_ROOT/build/tsan.log"; exit 1; }
cmake --build --preset tsan -j "$RP_JOBS" --target rotation_test platform_components_test >>"$RP_ROOT/build/tsan.log" 2>&1 || {
  grep -E 'error|Error|FAILED' -A5 "$RP_ROOT/build/tsan.log" | head -100; exit 1; }
rp_ctest tsan -L tsan
