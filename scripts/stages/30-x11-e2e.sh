# The saver end to end on its own Xvfb (display :91): full screen, input,
# one saver at a time, previews, the desktop background, XScreenSaver's
# --root and the ordinary --window. Screenshots: build/dev/e2e-screens/.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
display=:91
rp_build dev || exit 1
log="$RP_ROOT/build/xvfb-x11-e2e.log"
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >"$log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb $display did not start:"; cat "$log"; exit 1; }
  sleep 0.1
done
RAINPOND_X11_DISPLAY=$display rp_ctest dev -L x11
