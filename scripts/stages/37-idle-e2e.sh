# The idle watcher (rainpond --idle) end to end: Xvfb, the watcher's own
# org.freedesktop.ScreenSaver, headless sway 1.7, a small ext-idle-notify-v1
# compositor and headless GNOME mutter, each group on its own session bus
# as an unprivileged user (tests/idle_e2e/run_idle.py).
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
rp_e2e_user || exit 1
RAINPOND_WAYLAND_USER=rainpond-e2e rp_ctest dev -L idle
