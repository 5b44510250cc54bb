# Helpers for the stages (sourced, not run).
# rp_build PRESET: configure and build a preset quietly, showing errors.
rp_build() {
  mkdir -p "$RP_ROOT/build"
  local preset=$1
  cmake --preset "$preset" >"$RP_ROOT/build/$preset.log" 2>&1 || { cat "$RP_ROOT/build/$preset.log"; return 1; }
  cmake --build --preset "$preset" -j "$RP_JOBS" >>"$RP_ROOT/build/$preset.log" 2>&1 || {
    grep -E 'error|Error|FAILED' -A5 "$RP_ROOT/build/$preset.log" | head -100; return 1; }
}
# rp_ctest PRESET [ctest args]: run the tests, printing CTest's summary.
rp_ctest() {
  local preset=$1; shift
  ctest --preset "$preset" -j "$RP_JOBS" "$@"
}
