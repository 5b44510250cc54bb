# The saver's sounds end to end on its own Xvfb (display :94): `rainpond /s`
# mixes into OpenAL Soft's wave output; the mix shows the first bird call at
# 5 s and thunder at 10 s, silence with both switches off, and a clean run
# without a sound device.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
display=:94
rp_build dev || exit 1
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$RP_ROOT/build/xvfb-sound.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb $display did not start:"; cat "$RP_ROOT/build/xvfb-sound.log"; exit 1; }
  sleep 0.1
done
DISPLAY=$display rp_ctest dev -L e2e -R '^sound_e2e\.'
