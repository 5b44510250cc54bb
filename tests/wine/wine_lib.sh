# Helpers for the checks of Rainpond.scr under Wine (sourced, after
# scripts/lib.sh, by scripts/stages/70-wine.sh and 75-installer.sh). A fresh
# Wine prefix and an Xvfb display of its own per run, its number chosen by
# Xvfb (RP_WINE_DISPLAY once wine_start has run); screenshots go to
# $RP_WINE_SHOTS.
#
# wine64 is called directly: the `wine` wrapper would pick the 32-bit loader.

RP_WINE=/usr/lib/wine/wine64
RP_WINE_SHOTS=${RP_WINE_SHOTS:-$RP_ROOT/build/wine-shots}

wine_start() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d /tmp/rp-wine.XXXXXX)
  mkdir -p "$RP_WINE_SHOTS" "$RP_ROOT/build"
  rm -f "$RP_WINE_SHOTS"/*.png
  rp_xvfb_start 800x600x24 "$RP_ROOT/build/xvfb-wine.log" || { wine_stop; return 1; }
  RP_WINE_DISPLAY=$RP_XVFB_DISPLAY
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=$RP_WINE_DISPLAY
  timeout 120 "$RP_WINE" wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; return 1; }
  echo "Wine prefix $WINEPREFIX on display $DISPLAY"
}

wine_stop() {
  timeout 20 wineserver -k >/dev/null 2>&1
  [ -n "${RP_XVFB_PID:-}" ] && kill "$RP_XVFB_PID" 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && [[ "$WINEPREFIX" == /tmp/rp-wine.* ]] && rm -rf "$WINEPREFIX"
}

# wine_run PROGRAM ARGS...: runs a Windows program, quietly (sound errors of
# a machine without sound go to /dev/null).
wine_run() { "$RP_WINE" "$@" 2>/dev/null; }

winepath_of() { "$RP_WINE" winepath -w "$1" 2>/dev/null; }

shot() { import -display "$RP_WINE_DISPLAY" -window root "$RP_WINE_SHOTS/$1.png"; }

# differing PNG1 PNG2 [CROP]: number of pixels that differ by more than 3%.
differing() {
  local a=$1 b=$2
  if [ -n "${3:-}" ]; then
    a=$RP_WINE_SHOTS/.crop-a.png b=$RP_WINE_SHOTS/.crop-b.png
    convert "$1" -crop "$3" +repage "$a" && convert "$2" -crop "$3" +repage "$b"
  fi
  compare -metric AE -fuzz 3% "$a" "$b" null: 2>&1 | cut -d' ' -f1
}

# Waits up to $2 seconds for process $1 to end; true when it did.
ended_within() {
  local pid=$1 secs=$2
  for _ in $(seq $((secs * 10))); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# The exit status a background saver left in its status file.
status_of() { cat "$1" 2>/dev/null || echo none; }

# Starts the saver in the background with ARGS; sets SAVER_PID and
# SAVER_STATUS (a file that receives the exit status).
start_saver() {
  SAVER_STATUS=$(mktemp /tmp/rp-wine-status.XXXXXX)
  rm -f "$SAVER_STATUS"
  ( "$RP_WINE" "$RP_SCR" "$@" >/dev/null 2>&1; echo $? >"$SAVER_STATUS" ) &
  SAVER_PID=$!
}

# Waits until the full-screen saver's window is on the display.
wait_saver_window() {
  for _ in $(seq 100); do
    xdotool search --name '^Screen Saver$' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

stop_saver() {
  kill "$SAVER_PID" 2>/dev/null
  timeout 10 wineserver -k >/dev/null 2>&1
  wait "$SAVER_PID" 2>/dev/null
}

reg_value() {
  "$RP_WINE" reg query 'HKCU\Software\Lagunet' /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {print $2, $3}'
}

# settings_origin HOST: the settings dialog's client area origin ("x y") once
# it has opened, else nothing after 15 s. Clicks are in the dialog's client
# coordinates: ask Windows where its client area is (the X window's position
# includes the frame).
settings_origin() {
  local geo=""
  for _ in $(seq 60); do
    geo=$(wine_run "$1" origin "Settings  Ver4.02" | tr -d '\r')
    [ -n "$geo" ] && break
    sleep 0.25
  done
  echo "$geo"
}

# wine_saver_checks SCR HOST: the saver's behaviour on the display.
wine_saver_checks() {
  RP_SCR=$1
  local host=$2 failed=0 n
  check() { if "$@"; then :; else failed=1; fi; }
  pass() { echo "ok: $*"; }
  flop() { echo "FAILED: $*"; failed=1; }

  # /a on the NT family: nothing to change, exit 0 at once.
  start_saver /a
  if ended_within "$SAVER_PID" 20 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
    pass "/a exits with 0"
  else
    flop "/a: status $(status_of "$SAVER_STATUS")"; stop_saver
  fi

  # /s: the ripple fills the screen and moves.
  xdotool mousemove 400 300
  shot desktop
  start_saver /s
  if ! wait_saver_window; then
    flop "/s: no saver window"; stop_saver; return 1
  fi
  sleep 3
  shot run-1
  sleep 1
  shot run-2
  n=$(differing "$RP_WINE_SHOTS/desktop.png" "$RP_WINE_SHOTS/run-1.png")
  if [ "${n:-0}" -gt 400000 ]; then pass "/s covers the screen ($n of 480000 pixels differ from the desktop)"
  else flop "/s: only ${n:-?} pixels differ from the desktop"; fi
  n=$(differing "$RP_WINE_SHOTS/run-1.png" "$RP_WINE_SHOTS/run-2.png")
  if [ "${n:-0}" -gt 10000 ]; then pass "/s moves ($n pixels changed in 1 s)"
  else flop "/s: only ${n:-?} pixels changed in 1 s"; fi

  # A second full-screen start finds the first and ends at once.
  local first_pid=$SAVER_PID first_status=$SAVER_STATUS
  local t0=$SECONDS
  start_saver /s
  if ended_within "$SAVER_PID" 15 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
    pass "a second /s exits with 0 after $((SECONDS - t0)) s"
  else
    flop "a second /s: status $(status_of "$SAVER_STATUS")"
  fi
  SAVER_PID=$first_pid SAVER_STATUS=$first_status

  # 5 pixels on both axes: still running. A key: ends with 0.
  xdotool mousemove 405 305
  sleep 1.5
  if kill -0 "$SAVER_PID" 2>/dev/null; then pass "a 5-pixel move keeps the saver"
  else flop "a 5-pixel move ended the saver"; fi
  xdotool key space
  if ended_within "$SAVER_PID" 10 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
    pass "a key ends /s with 0"
  else
    flop "a key: status $(status_of "$SAVER_STATUS")"; stop_saver
  fi

  # 6 pixels ends it too.
  xdotool mousemove 400 300
  start_saver /s
  wait_saver_window && sleep 2
  xdotool mousemove 406 300
  if ended_within "$SAVER_PID" 10 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
    pass "a 6-pixel move ends /s with 0"
  else
    flop "a 6-pixel move: status $(status_of "$SAVER_STATUS")"; stop_saver
  fi

  # A value of the wrong kind in the registry does not stop the saver.
  wine_run reg add 'HKCU\Software\Lagunet' /v DropNums /t REG_SZ /d many /f >/dev/null
  start_saver /s
  if wait_saver_window; then
    sleep 3
    shot wrong-kind
    n=$(differing "$RP_WINE_SHOTS/desktop.png" "$RP_WINE_SHOTS/wrong-kind.png")
    if kill -0 "$SAVER_PID" 2>/dev/null && [ "${n:-0}" -gt 400000 ]; then
      pass "a wrong-kind DropNums: the saver runs ($n pixels differ from the desktop)"
    else
      flop "a wrong-kind DropNums: ${n:-?} pixels differ"
    fi
    xdotool key Escape
    ended_within "$SAVER_PID" 10 || stop_saver
  else
    flop "a wrong-kind DropNums: no saver window"; stop_saver
  fi
  wine_run reg delete 'HKCU\Software\Lagunet' /v DropNums /f >/dev/null

  # /p HWND: the preview draws inside a window of another program.
  local out pid_host hwnd px py
  out=$(mktemp /tmp/rp-wine-host.XXXXXX)
  # The parent grows to 400 x 300 after 6 s.
  ( "$RP_WINE" "$host" parent 320 240 12 400 300 >"$out" 2>/dev/null ) &
  pid_host=$!
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
  read -r hwnd px py < <(tr -d '\r' <"$out")
  if [ -z "${hwnd:-}" ]; then
    flop "/p: the parent window did not start"
  else
    sleep 1
    shot preview-host
    start_saver /p "$hwnd"
    sleep 4
    shot preview-1
    sleep 1
    shot preview-2
    # The parent lists its children each second.
    if tr -d '\r' <"$out" | grep -q "^child WindowsScreenSaverClass Preview 320 240$"; then
      pass "/p $hwnd: the saver window is a 320 x 240 child of the parent"
    else
      flop "/p $hwnd: no saver window inside the parent"
    fi
    if kill -0 "$SAVER_PID" 2>/dev/null; then pass "/p runs"; else flop "/p ended early"; fi
    for _ in $(seq 40); do
      tr -d '\r' <"$out" | grep -q "^child WindowsScreenSaverClass Preview 400 300$" && break
      sleep 0.25
    done
    if tr -d '\r' <"$out" | grep -q "^child WindowsScreenSaverClass Preview 400 300$"; then
      pass "/p $hwnd: the preview follows its parent to 400 x 300"
    else
      flop "/p $hwnd: the preview did not follow its parent to 400 x 300"
    fi
    # Wine 8 does not show what one process draws into a child window of
    # another process's window, so the pixels are only reported here.
    n=$(differing "$RP_WINE_SHOTS/preview-1.png" "$RP_WINE_SHOTS/preview-2.png" "300x220+$((px + 10))+$((py + 10))")
    echo "note: /p: ${n:-?} pixels of the parent's client area changed in 1 s"
    # The parent goes away (12 s after it came): the preview ends with 0.
    if ended_within "$SAVER_PID" 20 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
      pass "closing the parent ends /p with 0"
    else
      flop "closing the parent: /p status $(status_of "$SAVER_STATUS")"; stop_saver
    fi
  fi
  kill "$pid_host" 2>/dev/null
  rm -f "$out"

  # /c: the settings dialog; Thunder unticked, then Save writes the twelve
  # values with their kinds.
  wine_run reg delete 'HKCU\Software\Lagunet' /f >/dev/null
  start_saver /c
  local geo="" wx wy
  geo=$(settings_origin "$host")
  if [ -z "$geo" ]; then
    flop "/c: no settings window"; stop_saver
  else
    read -r wx wy <<<"$geo"
    sleep 1
    shot dialog-general
    xdotool mousemove $((wx + 160)) $((wy + 16)) click 1   # tab "Background Pics"
    sleep 1
    shot dialog-pictures
    xdotool mousemove $((wx + 60)) $((wy + 16)) click 1    # tab "general settings"
    sleep 0.5
    xdotool mousemove $((wx + 26)) $((wy + 206)) click 1   # "Thunder sound"
    sleep 0.5
    xdotool mousemove $((wx + 271)) $((wy + 380)) click 1  # "Save"
    if ended_within "$SAVER_PID" 15 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
      pass "/c: Save closes the dialog with 0"
    else
      flop "/c: status $(status_of "$SAVER_STATUS")"; stop_saver
    fi
    local name got bad=0
    for name in DropNums:0x28 DropWeight:0x12c DropScale:0x2 DropDuration:0x12 SndThunder:0x0 SndBird:0x1 \
                EffSailer:0x1 BackType:0x1 RandomPlay:0x0 BackInterval:0x5 BackStretch:0x0; do
      got=$(reg_value "${name%%:*}")
      [ "$got" = "REG_DWORD ${name#*:}" ] || { echo "  ${name%%:*}: ${got:-missing}"; bad=1; }
    done
    got=$(reg_value BackPic | sed 's/ *$//')
    [ "$got" = "REG_SZ" ] || { echo "  BackPic: ${got:-missing}"; bad=1; }
    if [ $bad -eq 0 ]; then pass "/c: Save wrote the twelve values (SndThunder 0)"
    else flop "/c: the stored values differ"; fi
  fi

  # /c from the keyboard: "Bird sound" unticked, then Escape closes without
  # writing, and Enter saves.
  local key want
  for key in Escape Return; do
    wine_run reg delete 'HKCU\Software\Lagunet' /f >/dev/null
    start_saver /c
    geo=$(settings_origin "$host")
    if [ -z "$geo" ]; then
      flop "/c ($key): no settings window"; stop_saver; continue
    fi
    read -r wx wy <<<"$geo"
    sleep 1
    xdotool mousemove $((wx + 150)) $((wy + 206)) click 1  # "Bird sound"
    sleep 0.5
    xdotool key "$key"
    if ended_within "$SAVER_PID" 15 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
      pass "/c: $key closes the dialog with 0"
    else
      flop "/c: $key: status $(status_of "$SAVER_STATUS")"; stop_saver; continue
    fi
    got=$(reg_value SndBird)
    if [ "$key" = Escape ]; then want=""; else want="REG_DWORD 0x0"; fi
    if [ "$got" = "$want" ]; then pass "/c: after $key SndBird is ${got:-not stored}"
    else flop "/c: after $key SndBird is ${got:-not stored}, expected ${want:-nothing}"; fi
  done

  wine_no_window_checks || failed=1
  return $failed
}

# wine_no_window_checks: starts that must make no window end at once with 0:
# previews of handles that name no window, and the second of two full-screen
# savers started at the same moment (RP_SCR as set by wine_saver_checks).
wine_no_window_checks() {
  local failed=0 args try a_pid a_status b_pid b_status n
  for args in "/p -3" "/p -1" "/p 2147483646"; do
    # shellcheck disable=SC2086  # the words are the arguments
    start_saver $args
    if ended_within "$SAVER_PID" 15 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
      echo "ok: $args (no such window) ends with 0"
    else
      echo "FAILED: $args (no such window): status $(status_of "$SAVER_STATUS")"; failed=1
      stop_saver
    fi
  done

  xdotool mousemove 400 300
  for try in 1 2 3; do
    start_saver /s; a_pid=$SAVER_PID a_status=$SAVER_STATUS
    start_saver /s; b_pid=$SAVER_PID b_status=$SAVER_STATUS
    for _ in $(seq 200); do
      if ! kill -0 "$a_pid" 2>/dev/null || ! kill -0 "$b_pid" 2>/dev/null; then break; fi
      sleep 0.1
    done
    wait_saver_window && sleep 2
    n=$(xdotool search --name '^Screen Saver$' 2>/dev/null | wc -l)
    if kill -0 "$a_pid" 2>/dev/null && kill -0 "$b_pid" 2>/dev/null; then
      echo "FAILED: two /s started together (try $try): both run, $n saver windows"; failed=1
    elif [ "$n" -ne 1 ]; then
      echo "FAILED: two /s started together (try $try): $n saver windows"; failed=1
    elif [ "$(status_of "$a_status")" != 0 ] && [ "$(status_of "$b_status")" != 0 ]; then
      echo "FAILED: two /s started together (try $try): the second did not end with 0"; failed=1
    else
      echo "ok: two /s started together (try $try): one saver window, the other ended with 0"
    fi
    xdotool key Escape
    for SAVER_PID in "$a_pid" "$b_pid"; do ended_within "$SAVER_PID" 10 || stop_saver; done
    rm -f "$a_status" "$b_status"
  done
  return $failed
}

# wine_dpi_checks SCR HOST: the settings dialog at 96, 144 and 192 DPI: its
# client area scales, every label fits its control, and the interval's
# up-down arrows scale with the rest.
wine_dpi_checks() {
  RP_SCR=$1
  local host=$2 failed=0 dpi want out geo arrows
  for dpi in 96 144 192; do
    wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
    # The DPI is read when the session starts.
    timeout 20 wineserver -k >/dev/null 2>&1
    want="client $((398 * dpi / 96)) $(((403 * dpi + 48) / 96)) dpi $dpi"
    start_saver /c
    geo=$(settings_origin "$host")
    if [ -z "$geo" ]; then
      echo "FAILED: /c at $dpi DPI: no settings window"; failed=1; stop_saver; continue
    fi
    sleep 1
    shot "dialog-$dpi-dpi"
    out=$(wine_run "$host" dialog "Settings  Ver4.02" | tr -d '\r')
    echo "$out" | sed 's/^/  /'
    if [ "$(echo "$out" | head -1)" = "$want" ]; then
      echo "ok: /c at $dpi DPI: $(echo "$out" | head -1)"
    else
      echo "FAILED: /c at $dpi DPI: $(echo "$out" | head -1), want $want"; failed=1
    fi
    if echo "$out" | grep -q '^labels [1-9][0-9]* clipped 0$'; then
      echo "ok: /c at $dpi DPI: every label fits ($(echo "$out" | tail -1))"
    else
      echo "FAILED: /c at $dpi DPI: labels clipped"; failed=1
    fi
    arrows="updown $((16 * dpi / 96)) $((20 * dpi / 96))"
    if echo "$out" | grep -qx "$arrows"; then
      echo "ok: /c at $dpi DPI: the interval's arrows are $arrows"
    else
      echo "FAILED: /c at $dpi DPI: $(echo "$out" | grep '^updown' || echo 'no updown'), want $arrows"
      failed=1
    fi
    ended_within "$SAVER_PID" 10 || stop_saver
  done
  wine_run reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null
  timeout 20 wineserver -k >/dev/null 2>&1
  return $failed
}

# wine_interval_checks SCR HOST: a value typed into "Interval(Seconds)" and
# saved: a number at the nearer end of 5..30, an empty box as the value it
# showed (the stored 12).
wine_interval_checks() {
  RP_SCR=$1
  local host=$2 failed=0 case typed want got geo wx wy
  for case in "100 30" "0 5" "- 12"; do
    typed=${case% *} want=${case#* }
    wine_run reg add 'HKCU\Software\Lagunet' /v BackInterval /t REG_DWORD /d 12 /f >/dev/null
    start_saver /c
    geo=$(settings_origin "$host")
    if [ -z "$geo" ]; then
      echo "FAILED: /c: no settings window"; failed=1; stop_saver; continue
    fi
    read -r wx wy <<<"$geo"
    sleep 1
    xdotool mousemove $((wx + 160)) $((wy + 16)) click 1   # tab "Background Pics"
    sleep 0.5
    xdotool mousemove $((wx + 30)) $((wy + 304)) click 1   # the interval's box
    xdotool key End BackSpace BackSpace BackSpace
    [ "$typed" = - ] || xdotool type "$typed"
    sleep 0.3
    xdotool mousemove $((wx + 271)) $((wy + 380)) click 1  # "Save"
    ended_within "$SAVER_PID" 15 || { echo "FAILED: /c did not close"; failed=1; stop_saver; }
    got=$(reg_value BackInterval)
    if [ "$got" = "REG_DWORD 0x$(printf %x "$want")" ]; then
      echo "ok: /c: the interval typed as '${typed#-}' is saved as $want"
    else
      echo "FAILED: /c: the interval typed as '${typed#-}' is saved as '${got}', not $want"; failed=1
    fi
  done
  wine_run reg delete 'HKCU\Software\Lagunet' /f >/dev/null
  return $failed
}

# wine_sound_checks SCR: the calls heard through Wine's ALSA driver into a
# file output, and the mixer stopped between them; with both switches off
# no device at all (tests/wine/sound_wine.py).
wine_sound_checks() {
  local failed=0 case
  for case in birds switched_off; do
    if python3 "$RP_ROOT/tests/wine/sound_wine.py" --scr "$1" "$case"; then
      echo "ok: sound under Wine: $case"
    else
      echo "FAILED: sound under Wine: $case"; failed=1
    fi
  done
  return $failed
}

# cpu_ticks PID: user + system time of the Windows program a start_saver
# subshell PID runs, in clock ticks.
cpu_ticks() {
  local child
  child=$(pgrep -P "$1" | head -1)
  awk '{print $14 + $15}' "/proc/${child:-0}/stat" 2>/dev/null || echo 0
}

# wine_display_checks SCR HOST: with the displays off (the test hook) the
# full-screen saver draws nothing and costs next to no CPU; on again it
# moves; a key ends it as always.
wine_display_checks() {
  RP_SCR=$1
  local host=$2 failed=0 t0 t1 t2 t3 n on off
  xdotool mousemove 400 300
  RAINPOND_TEST_DISPLAY_HOOK=1 start_saver /s
  if ! wait_saver_window; then
    echo "FAILED: display hook: no saver window"; stop_saver; return 1
  fi
  sleep 2
  t0=$(cpu_ticks "$SAVER_PID"); sleep 5; t1=$(cpu_ticks "$SAVER_PID")
  wine_run "$host" display 0
  sleep 1
  shot display-off-1
  t2=$(cpu_ticks "$SAVER_PID"); sleep 5; t3=$(cpu_ticks "$SAVER_PID")
  shot display-off-2
  on=$((t1 - t0)) off=$((t3 - t2))
  echo "note: CPU of /s over 5 s: $on ticks with the displays on, $off with them off (100 ticks = 1 s)"
  n=$(differing "$RP_WINE_SHOTS/display-off-1.png" "$RP_WINE_SHOTS/display-off-2.png")
  if [ "${n:-1}" -eq 0 ] && [ "$off" -le $((on / 4)) ]; then
    echo "ok: displays off: nothing drawn in 5 s, CPU $off ticks (on: $on)"
  else
    echo "FAILED: displays off: ${n:-?} pixels changed, CPU $off ticks (on: $on)"; failed=1
  fi
  wine_run "$host" display 1
  sleep 1
  shot display-on-1
  sleep 1
  shot display-on-2
  n=$(differing "$RP_WINE_SHOTS/display-on-1.png" "$RP_WINE_SHOTS/display-on-2.png")
  if [ "${n:-0}" -gt 10000 ]; then echo "ok: displays on again: the saver moves ($n pixels in 1 s)"
  else echo "FAILED: displays on again: only ${n:-?} pixels changed"; failed=1; fi
  wine_run "$host" display 0
  sleep 0.5
  xdotool key space
  if ended_within "$SAVER_PID" 10 && [ "$(status_of "$SAVER_STATUS")" = 0 ]; then
    echo "ok: a key ends /s with 0 while the displays are off"
  else
    echo "FAILED: a key while the displays are off: status $(status_of "$SAVER_STATUS")"; failed=1
    stop_saver
  fi
  return $failed
}
