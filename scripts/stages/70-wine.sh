# Windows: cross-builds Rainpond.scr for x86_64 and i686 (MinGW-w64) and
# checks the x86_64 one under Wine on its own virtual display: resources,
# runtime DLLs, the unit tests as Windows programs, and the saver itself
# (full screen, input, a second instance, preview in a parent window and
# its resize, a wrong-kind registry value, /a, the settings dialog when
# built in, the displays off through the test hook, the dialog at 144 and
# 192 DPI, a typed interval, a bird call heard through Wine's ALSA driver
# and no mixing around it).
# Screenshots are kept in build/wine-shots.
source "$RP_ROOT/scripts/lib.sh"
source "$RP_ROOT/tests/wine/wine_lib.sh"

fail=0
bad() { echo "FAILED: $*"; fail=1; }
ok() { echo "ok: $*"; }

rp_build mingw64 || exit 1
# The i686 saver cannot run here: only the program itself is built.
rp_build mingw32 rainpond || exit 1
if grep -E 'warning:' "$RP_ROOT/build/mingw32.log" >/dev/null; then
  grep -E 'warning:' "$RP_ROOT/build/mingw32.log" | head -20
  bad "the i686 build has warnings"
else
  ok "the i686 build is warning-free"
fi

scr64="$RP_ROOT/build/mingw64/saver/Rainpond.scr"
scr32="$RP_ROOT/build/mingw32/saver/Rainpond.scr"
host="$RP_ROOT/build/mingw64/tests/rp_wine_host.exe"
for f in "$scr64" "$scr32"; do
  [ -f "$f" ] || { bad "$f was not built"; continue; }
  dlls=$(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  if echo "$dlls" | grep -qiE 'libstdc|libgcc|winpthread|dsound'; then
    bad "$(basename "$(dirname "$(dirname "$f")")"): imports $dlls"
  else
    ok "$(basename "$(dirname "$(dirname "$f")")") imports only system DLLs: $dlls"
  fi
done

wine_start || exit 1
trap wine_stop EXIT

# Resources: icon 100, string 1, manifest.
if wine_run "$host" resources "$(winepath_of "$scr64")"; then ok "resources"; else bad "resources"; fi

# The unit tests as Windows programs, one at a time: they share the
# prefix's registry (the settings key) and, run side by side, Wine's JPEG
# decoder now and then fails with E_FAIL (2 runs in 10 with ten programs at
# once; never alone).
if (cd "$RP_ROOT" && ctest --preset mingw64 -j 1 -L wine); then
  ok "unit tests under Wine"
else
  bad "unit tests under Wine"
fi

wine_saver_checks "$scr64" "$host" || fail=1
wine_display_checks "$scr64" "$host" || fail=1
wine_dpi_checks "$scr64" "$host" || fail=1
wine_interval_checks "$scr64" "$host" || fail=1
wine_sound_checks "$scr64" || fail=1
exit $fail
