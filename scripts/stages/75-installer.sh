# The Windows installers (scripts/package win64 win32): both are built, the
# 64-bit one is checked under Wine on its own virtual display, in a
# fresh prefix: silent install, the saver in the system directory, the
# uninstall entry, Rainpond as the active screen saver with screen savers
# switched on, and /s of it, silent uninstall putting the previous saver and
# its on/off state back, an install over a running /p preview (the new file
# in place at once), an uninstall while the saver runs (removal at the next
# restart where the file is in use). The 32-bit one is only built
# (32-bit programs cannot run here). Screenshots: build/installer-shots/.
source "$RP_ROOT/scripts/lib.sh"
RP_WINE_SHOTS=$RP_ROOT/build/installer-shots
source "$RP_ROOT/tests/wine/wine_lib.sh"

fail=0
bad() { echo "FAILED: $*"; fail=1; }
ok() { echo "ok: $*"; }

cd "$RP_ROOT" || exit 1
scripts/package win64 win32 >/dev/null || exit 1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw64/CMakeCache.txt)
setup=$RP_ROOT/build/packages/Rainpond-$version-setup.exe
setup32=$RP_ROOT/build/packages/Rainpond-$version-32bit-setup.exe
scr=$RP_ROOT/build/mingw64/saver/Rainpond.scr
[ -f "$setup" ] && [ -f "$setup32" ] || { echo "FAILED: the installers were not built"; exit 1; }
ok "built $(basename "$setup") and $(basename "$setup32")"

# One version, the project's, in every version resource.
want="$version.0 $version.0 \"$version\""
for f in "$scr" build/mingw32/saver/Rainpond.scr "$setup" "$setup32"; do
  got=$(/usr/bin/python3 tests/package/pe_version.py "$f" | cut -d' ' -f2-)
  [ "$got" = "$want" ] && ok "version resource of ${f#"$RP_ROOT"/}: $got" || bad "${f#"$RP_ROOT"/}: version $got, want $want"
done
for f in "$scr" build/mingw32/saver/Rainpond.scr; do
  grep -aq "name=\"Lagunet.Rainpond\" version=\"$version.0\"" "$f" && ok "the manifest of ${f#"$RP_ROOT"/} names $version.0" \
    || bad "the manifest of ${f#"$RP_ROOT"/} does not name $version.0"
done
x86_64-w64-mingw32-objdump -f "$setup" | grep -q 'pei-x86-64' && ok "the installer is a 64-bit program" \
  || bad "the installer is not a 64-bit program"

wine_start || exit 1
trap wine_stop EXIT
sys=$WINEPREFIX/drive_c/windows/system32
installed=$sys/Rainpond.scr
uninstaller=$WINEPREFIX/drive_c/Program\ Files/Rainpond/Uninstall.exe
desktop='HKCU\Control Panel\Desktop'
uninst_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Rainpond'

# reg_data KEY VALUE: the value's data, nothing when it is missing.
reg_data() {
  wine_run reg query "$1" /v "$2" | tr -d '\r' | sed -n "s/^ *$2 \{2,\}REG_[A-Z_]* \{2,\}//p"
}
# setup_run PROGRAM ARGS: runs an installer or uninstaller and waits for
# every program it started (the uninstaller runs from a copy of itself).
setup_run() {
  timeout 120 "$RP_WINE" "$@" >/dev/null 2>&1
  local status=$?
  timeout 60 wineserver -w
  return $status
}

# The user had another screen saver and settings of their own.
previous='C:\windows\system32\previous.scr'
wine_run reg add "$desktop" /v SCRNSAVE.EXE /d "$previous" /f >/dev/null
wine_run reg add "$desktop" /v ScreenSaveActive /d 0 /f >/dev/null
wine_run reg add 'HKCU\Software\Lagunet' /v DropNums /t REG_DWORD /d 7 /f >/dev/null

if setup_run "$setup" /S; then ok "silent install exits with 0"; else bad "silent install: status $?"; fi
cmp -s "$installed" "$scr" && ok "Rainpond.scr is in the system directory" || bad "no Rainpond.scr in $sys"
[ -f "$uninstaller" ] && ok "the uninstaller is in Program Files\\Rainpond" || bad "no uninstaller"
active=$(reg_data "$desktop" SCRNSAVE.EXE)
[ "$active" = 'C:\windows\system32\Rainpond.scr' ] && ok "SCRNSAVE.EXE = $active" || bad "SCRNSAVE.EXE = ${active:-missing}"
on=$(reg_data "$desktop" ScreenSaveActive)
[ "$on" = 1 ] && ok "screen savers switched on (ScreenSaveActive $on)" || bad "ScreenSaveActive = ${on:-missing}"
entry="$(reg_data "$uninst_key" DisplayName) $(reg_data "$uninst_key" DisplayVersion) / $(reg_data "$uninst_key" UninstallString)"
[ "$entry" = "Rainpond screen saver $version / \"C:\\Program Files\\Rainpond\\Uninstall.exe\"" ] \
  && ok "Apps & features: $entry" || bad "uninstall entry: $entry"

# The active saver runs the way Windows starts it: its path, then /s.
xdotool mousemove 400 300
shot desktop
RP_SCR=$(wine_run winepath -u "$active" | tr -d '\r')
start_saver /s
if wait_saver_window; then
  sleep 3
  shot installed-run
  n=$(differing "$RP_WINE_SHOTS/desktop.png" "$RP_WINE_SHOTS/installed-run.png")
  [ "${n:-0}" -gt 400000 ] && ok "$active /s covers the screen ($n of 480000 pixels differ from the desktop)" \
    || bad "$active /s: only ${n:-?} pixels differ"
  xdotool key space
  if ended_within "$SAVER_PID" 10 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then ok "a key ends it with 0"
  else bad "a key: status $(status_of "$SAVER_STATUS")"; stop_saver; fi
else
  bad "$active /s: no saver window"; stop_saver
fi

if setup_run "$uninstaller" /S; then ok "silent uninstall exits with 0"; else bad "silent uninstall: status $?"; fi
[ ! -e "$installed" ] && [ ! -e "$(dirname "$uninstaller")" ] && ok "the saver and Program Files\\Rainpond are gone" \
  || bad "files left: $(ls -d "$installed" "$(dirname "$uninstaller")" 2>/dev/null | tr '\n' ' ')"
active=$(reg_data "$desktop" SCRNSAVE.EXE)
[ "$active" = "$previous" ] && ok "the previous screen saver is back: $active" || bad "SCRNSAVE.EXE = ${active:-missing}"
on=$(reg_data "$desktop" ScreenSaveActive)
[ "$on" = 0 ] && ok "screen savers off again, as before (ScreenSaveActive $on)" || bad "ScreenSaveActive = ${on:-missing}"
wine_run reg query "$uninst_key" >/dev/null && bad "the uninstall entry is left" || ok "the uninstall entry is gone"
wine_run reg query 'HKCU\Software\Rainpond' >/dev/null && bad "the installer's key is left" || ok "the installer's own key is gone"
kept=$(reg_data 'HKCU\Software\Lagunet' DropNums)
[ "$kept" = 0x7 ] && ok "the user's settings are kept (DropNums $kept)" || bad "settings: DropNums ${kept:-missing}"

# No screen saver before; installing twice must not remember Rainpond as
# the previous one. "Remove my settings" (/REMOVESETTINGS) removes them.
wine_run reg delete "$desktop" /v SCRNSAVE.EXE /f >/dev/null
wine_run reg delete "$desktop" /v ScreenSaveActive /f >/dev/null
setup_run "$setup" /S && setup_run "$setup" /S || bad "installing twice: status $?"
on=$(reg_data "$desktop" ScreenSaveActive)
[ "$on" = 1 ] && ok "installed over no saver: ScreenSaveActive $on" || bad "ScreenSaveActive = ${on:-missing}"
# What a shuffled full-screen run keeps, and the values added later.
wine_run reg add 'HKCU\Software\Lagunet' /v ShufflePlay /t REG_DWORD /d 1 /f >/dev/null
wine_run reg add 'HKCU\Software\Lagunet' /v BackFill /t REG_DWORD /d 1 /f >/dev/null
wine_run reg add 'HKCU\Software\Lagunet\State' /v ShuffleSeed /t REG_DWORD /d 5 /f >/dev/null
setup_run "$uninstaller" /S /REMOVESETTINGS || bad "uninstall /REMOVESETTINGS: status $?"
active=$(reg_data "$desktop" SCRNSAVE.EXE)
[ -z "$active" ] && ok "installed twice over no saver, uninstalled: no saver again" || bad "SCRNSAVE.EXE = $active"
on=$(reg_data "$desktop" ScreenSaveActive)
[ "$on" = 0 ] && ok "no saver and none on before: screen savers off again" || bad "ScreenSaveActive = ${on:-missing}"
wine_run reg query 'HKCU\Software\Lagunet' >/dev/null && bad "remove my settings left the settings key" \
  || ok "remove my settings: the settings key is gone"

# A saver the user picked after installing stays when Rainpond goes.
setup_run "$setup" /S || bad "install: status $?"
wine_run reg add "$desktop" /v SCRNSAVE.EXE /d 'C:\windows\system32\mine.scr' /f >/dev/null
setup_run "$uninstaller" /S || bad "uninstall: status $?"
active=$(reg_data "$desktop" SCRNSAVE.EXE)
[ "$active" = 'C:\windows\system32\mine.scr' ] && ok "a saver chosen since the install stays: $active" \
  || bad "SCRNSAVE.EXE = ${active:-missing}"

# Installing over a running saver, as over Screen Saver Settings' preview
# (/p in a window of another program): the new file is in place at once,
# the running one moved aside (or, where the system refuses that, at the
# next restart with exit code 3010); the preview goes on.
host=$RP_ROOT/build/mingw64/tests/rp_wine_host.exe
setup_run "$setup" /S || bad "install: status $?"
# An older build stands there: the same program with a byte more.
cp "$scr" "$installed" && printf x >>"$installed"
out=$(mktemp /tmp/rp-wine-host.XXXXXX)
( "$RP_WINE" "$host" parent 320 240 40 >"$out" 2>/dev/null ) &
pid_host=$!
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
read -r hwnd _ < <(tr -d '\r' <"$out")
RP_SCR=$installed
start_saver /p "${hwnd:-0}"
for _ in $(seq 40); do
  tr -d '\r' <"$out" | grep -q "^child WindowsScreenSaverClass Preview" && break
  sleep 0.25
done
if ! tr -d '\r' <"$out" | grep -q "^child WindowsScreenSaverClass Preview"; then
  bad "install over a running preview: the preview did not start"
else
  timeout 120 "$RP_WINE" "$setup" /S >/dev/null 2>&1
  status=$?
  pending=$(wine_run reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations | tr -d '\r')
  if [ "$status" = 0 ] && cmp -s "$installed" "$scr"; then
    ok "install over a running /p preview: exit 0, the new Rainpond.scr is in place at once ($(ls "$sys" | grep -c '^Rainpond\.scr\..*\.old$') moved aside)"
  elif [ "$status" = 3010 ] && echo "$pending" | grep -qi 'Rainpond.scr.new'; then
    ok "install over a running /p preview: exit 3010, the new Rainpond.scr replaces the old one at the next restart"
  else
    bad "install over a running /p preview: status $status, the old Rainpond.scr stays: $(ls "$sys" | grep -i rainpond | tr '\n' ' ')"
  fi
  kill -0 "$SAVER_PID" 2>/dev/null && ok "the preview ran on through the install" \
    || bad "the preview ended during the install"
fi
kill "$pid_host" 2>/dev/null
ended_within "$SAVER_PID" 20 || stop_saver
rm -f "$out"
setup_run "$uninstaller" /S || bad "uninstall: status $?"
left=$(ls "$sys" | grep -i '^rainpond' | tr '\n' ' ')
[ -z "$left" ] && ok "uninstalled after it: no Rainpond file left in the system directory" \
  || bad "uninstalled after it: left $left"

# Uninstalling while the saver runs: the file goes now where the system
# lets it, else at the next restart (Delete /REBOOTOK).
setup_run "$setup" /S || bad "install: status $?"
xdotool mousemove 400 300
start_saver /s
if wait_saver_window; then
  timeout 120 "$RP_WINE" "$uninstaller" /S >/dev/null 2>&1
  status=$?
  # The uninstaller goes on in a copy of itself; it is done when its entry
  # has gone (wineserver -w would wait for the saver too).
  for _ in $(seq 60); do wine_run reg query "$uninst_key" >/dev/null || break; sleep 0.5; done
  sleep 1
  pending=$(wine_run reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations | tr -d '\r')
  if [ ! -e "$installed" ]; then
    ok "uninstall while the saver runs (status $status): Rainpond.scr is gone at once (Wine lets a running program's file go)"
  elif echo "$pending" | grep -qi 'Rainpond.scr'; then
    ok "uninstall while the saver runs (status $status): Rainpond.scr goes at the next restart"
  else
    bad "uninstall while the saver runs (status $status): Rainpond.scr stays and nothing removes it"
  fi
  xdotool key space
  ended_within "$SAVER_PID" 10 || stop_saver
  timeout 60 wineserver -w
else
  bad "the installed saver did not start"; stop_saver
fi
exit $fail
