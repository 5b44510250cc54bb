# The settings dialog end to end on its own Xvfb (display :93): opened by
# `rainpond /c`, photographed, Cancel and Save checked. Screenshots:
# build/dev/screenshots/dialog-*.png.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
display=:93
rp_build dev || exit 1
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$RP_ROOT/build/xvfb-dialog.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb $display did not start:"; cat "$RP_ROOT/build/xvfb-dialog.log"; exit 1; }
  sleep 0.1
done
DISPLAY=$display rp_ctest dev -L e2e -R '^dialog_e2e$'
