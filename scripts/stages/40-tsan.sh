# ThreadSanitizer: the tests labelled `tsan` (the background loader's stress
# test, the thread components). Only the programs those tests run are built:
# tests/CMakeLists.txt gathers them in the target rp_tsan_programs as the
# tests are declared (rp_tsan_test).
source "$RP_ROOT/scripts/lib.sh"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
log="$RP_ROOT/build/tsan.log"
mkdir -p "$RP_ROOT/build"
cmake --preset tsan >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset tsan -j "$RP_JOBS" --target rp_tsan_programs >>"$log" 2>&1 || {
  grep -E 'error|Error|FAILED' -A5 "$log" | head -100; exit 1; }
rp_ctest tsan -L tsan --no-tests=error
