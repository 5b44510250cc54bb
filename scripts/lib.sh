# Helpers for the stages (sourced, not run).

# Compilations go through ccache when it is there. Its cache lives outside
# the checkout (~/.cache/ccache), so a machine's later runs of the same
# configuration, from any clone, rebuild only what changed.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$RP_ROOT" CCACHE_NOHASHDIR=true
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
fi
# rp_build PRESET [TARGET...]: configure and build a preset (only the
# targets named, when there are any) quietly, showing errors.
rp_build() {
  mkdir -p "$RP_ROOT/build"
  local preset=$1; shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --preset "$preset" >"$RP_ROOT/build/$preset.log" 2>&1 || { cat "$RP_ROOT/build/$preset.log"; return 1; }
  cmake --build --preset "$preset" -j "$RP_JOBS" "${targets[@]}" >>"$RP_ROOT/build/$preset.log" 2>&1 || {
    grep -E 'error|Error|FAILED' -A5 "$RP_ROOT/build/$preset.log" | head -100; return 1; }
}
# rp_ctest PRESET [ctest args]: run the tests, printing CTest's summary.
rp_ctest() {
  local preset=$1; shift
  ctest --preset "$preset" -j "$RP_JOBS" "$@"
}
# rp_xvfb DISPLAY WxHxD NAME: starts a private Xvfb, waits until it answers
# and stops it when the stage exits. Its log is build/xvfb-NAME.log.
rp_xvfb() {
  local display=$1 screen=$2 log="$RP_ROOT/build/xvfb-$3.log"
  mkdir -p "$RP_ROOT/build"
  Xvfb "$display" -screen 0 "$screen" -nolisten tcp >"$log" 2>&1 &
  RP_XVFB_PID=$!
  trap 'kill "$RP_XVFB_PID" 2>/dev/null; wait "$RP_XVFB_PID" 2>/dev/null' EXIT
  for _ in $(seq 1 100); do
    DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    kill -0 "$RP_XVFB_PID" 2>/dev/null || { echo "Xvfb $display did not start:"; cat "$log"; return 1; }
    sleep 0.1
  done
  echo "Xvfb $display did not answer"
  return 1
}
# rp_e2e_user: the unprivileged user that compositors refusing root run as
# (rainpond-e2e, made once when the stages run as root).
rp_e2e_user() {
  if [ "$(id -u)" = 0 ] && ! id rainpond-e2e >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin rainpond-e2e || return 1
  fi
}
