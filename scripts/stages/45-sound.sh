# The saver's sounds end to end on its own Xvfb: `rainpond /s`
# mixes into OpenAL Soft's wave output; the mix shows the first bird call at
# 5 s and thunder at 10 s, silence with both switches off, and a clean run
# without a sound device.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
rp_xvfb 800x600x24 sound || exit 1
display=$RP_XVFB_DISPLAY
DISPLAY=$display rp_ctest dev -L e2e -R '^sound_e2e\.'
