# The idle watcher (rainpond --idle) end to end: Xvfb with the XScreenSaver
# daemon, the watcher's own org.freedesktop.ScreenSaver, a stand-in for KDE's
# PowerDevil, headless sway 1.7 and headless GNOME mutter (each with a
# keyboard on the seat) and a small ext-idle-notify-v1 compositor, each group
# on its own session bus as an unprivileged user (tests/idle_e2e/run_idle.py).
#
# That user must read the script and run the programs, which a checkout in
# a folder of mode 700 (root's home, mktemp -d) keeps from it: what it needs
# is copied to a folder of its own first, and the groups CTest knows of
# (label idle) run from there, side by side.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
rp_e2e_user || exit 1
build=$RP_ROOT/build/dev
groups=$(ctest --test-dir "$build" -N -L idle | sed -n 's/.*Test *#[0-9]*: idle_e2e\.\([A-Za-z0-9_]*\)$/\1/p')
[ -n "$groups" ] || { echo "no idle_e2e tests are configured"; exit 1; }
copy=$(mktemp -d /tmp/rp-idle-stage.XXXXXX) || exit 1
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/tests/idle_e2e" "$copy/tests/support" "$copy/bin" "$copy/logs"
cp "$RP_ROOT"/tests/idle_e2e/*.py "$copy/tests/idle_e2e/"
cp "$RP_ROOT"/tests/support/*.py "$copy/tests/support/"
mkdir -p "$copy/assets/data" && cp "$RP_ROOT/assets/data/pond.jpg" "$copy/assets/data/"
cp "$build/saver/rainpond" "$build/tests/idle_compositor" "$build/tests/virtual_keyboard" "$copy/bin/"
chmod -R a+rX "$copy"
start=$(date +%s)
pids=()
for g in $groups; do
  ( cd /tmp && RAINPOND_WAYLAND_USER=rainpond-e2e timeout 120 /usr/bin/python3 \
      "$copy/tests/idle_e2e/run_idle.py" --exe "$copy/bin/rainpond" \
      --compositor "$copy/bin/idle_compositor" --keyboard "$copy/bin/virtual_keyboard" "$g" >"$copy/logs/$g.log" 2>&1 ) &
  pids+=("$!:$g")
done
failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*} g=${entry#*:}
  if wait "$pid"; then
    echo "ok: idle_e2e.$g"
  else
    echo "FAILED: idle_e2e.$g"; sed 's/^/  /' "$copy/logs/$g.log" | tail -40; failed=1
  fi
done
echo "idle groups: $(echo $groups | wc -w) in $(( $(date +%s) - start )) s"
exit $failed
