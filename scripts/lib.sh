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
# rp_xvfb_start WxHxD LOG: starts an Xvfb on a display it chooses itself
# (-displayfd: a free number, so two runs on one machine never collide) and
# waits until it answers. Sets RP_XVFB_DISPLAY (":N") and RP_XVFB_PID; the
# caller stops it.
rp_xvfb_start() {
  local screen=$1 log=$2 numfile
  numfile=$(mktemp /tmp/rp-xvfb.XXXXXX) || return 1
  RP_XVFB_DISPLAY=
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$numfile" >"$log" 2>&1 &
  RP_XVFB_PID=$!
  local n=
  for _ in $(seq 1 100); do
    # The number is written, with its newline, once the server listens.
    n=$(sed -n '1{/^[0-9][0-9]*$/p}' "$numfile" 2>/dev/null)
    [ -n "$n" ] && [ "$(wc -l <"$numfile")" -ge 1 ] && break
    n=
    kill -0 "$RP_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numfile"
  if [ -z "$n" ]; then
    echo "Xvfb did not start:"; cat "$log"
    kill "$RP_XVFB_PID" 2>/dev/null
    return 1
  fi
  RP_XVFB_DISPLAY=:$n
  for _ in $(seq 1 100); do
    DISPLAY=$RP_XVFB_DISPLAY xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    kill -0 "$RP_XVFB_PID" 2>/dev/null || { echo "Xvfb $RP_XVFB_DISPLAY ended:"; cat "$log"; return 1; }
    sleep 0.1
  done
  echo "Xvfb $RP_XVFB_DISPLAY did not answer"
  return 1
}
# rp_xvfb WxHxD NAME: a private Xvfb (rp_xvfb_start) for the stage, stopped
# when the stage exits. Its log is build/xvfb-NAME.log; its display is
# RP_XVFB_DISPLAY.
rp_xvfb() {
  mkdir -p "$RP_ROOT/build"
  rp_xvfb_start "$1" "$RP_ROOT/build/xvfb-$2.log" || return 1
  trap 'kill "$RP_XVFB_PID" 2>/dev/null; wait "$RP_XVFB_PID" 2>/dev/null' EXIT
}
# rp_e2e_user: the unprivileged user that compositors refusing root run as
# (rainpond-e2e, made once when the stages run as root).
rp_e2e_user() {
  if [ "$(id -u)" = 0 ] && ! id rainpond-e2e >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin rainpond-e2e || return 1
  fi
}
