# The saver end to end on headless sway (software rendering, no input
# devices): every case starts its own sway as an unprivileged user (sway
# refuses root) and drives the program with wtype and a virtual pointer.
# Screenshots (PPM): build/dev/wayland-screens/.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
if [ "$(id -u)" = 0 ] && ! id rainpond-e2e >/dev/null 2>&1; then
  useradd --system --no-create-home --shell /usr/sbin/nologin rainpond-e2e || exit 1
fi
RAINPOND_WAYLAND_USER=rainpond-e2e rp_ctest dev -L wayland
