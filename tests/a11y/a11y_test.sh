#!/usr/bin/env bash
# Runs the window program on a copy of the demo installation under Xvfb, with
# a session bus and the accessibility bus, and walks it with a screen
# reader's client library (atspi_check.py).
# Usage: a11y_test.sh PROGRAM DEMO_TOOL DEMO_HELP_FILE
# Exits 77 (skipped) when Xvfb, D-Bus or pyatspi are missing.
set -uo pipefail
program=$1 demo_tool=$2 demo_help=$3
here=$(dirname "$0")

launcher=/usr/libexec/at-spi-bus-launcher
missing=()
command -v Xvfb >/dev/null || missing+=("Xvfb (xvfb)")
command -v dbus-run-session >/dev/null || missing+=("dbus-run-session (dbus)")
[ -x "$launcher" ] || missing+=("at-spi-bus-launcher (at-spi2-core)")
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || missing+=("pyatspi for /usr/bin/python3 (python3-pyatspi)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the accessibility test needs ${missing[*]}; scripts/setup installs them"
  exit 77
fi

scratch=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT

# A Wine prefix whose registry names the demo as drive C's compiler, so that
# the program, given only an archive, opens its install dialog over it.
prefix=$scratch/prefix
mkdir -p "$prefix/dosdevices" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
"$demo_tool" "$prefix/drive_c/PureBasic/" "$demo_help" "$scratch" >/dev/null
printf '%s\n' 'WINE REGISTRY Version 2' '' \
  '[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is1] 0' \
  '"InstallLocation"="C:\\PureBasic\\"' >"$prefix/system.reg"

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  display=$(cat "$scratch/display")
  [ -n "$display" ] && break
  sleep 0.2
done
[ -n "$display" ] || { echo "Xvfb did not start: $(cat "$scratch/xvfb.log")"; exit 1; }

export DISPLAY=:$display WINEPREFIX=$prefix HOME=$scratch XDG_RUNTIME_DIR=$scratch
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
# The sanitizers' leak report belongs to the unit tests; here it would only
# blur what the program told the screen reader.
export ASAN_OPTIONS=detect_leaks=0
chmod 700 "$scratch"
dbus-run-session -- bash -c '
  "$1" --launch-immediately >/dev/null 2>&1 &
  sleep 1
  /usr/bin/python3 "$2" "$3" "$4" "$5"
  status=$?
  kill %1 2>/dev/null
  exit $status' _ "$launcher" "$here/atspi_check.py" "$program" "$prefix/drive_c/PureBasic/" "$scratch/ChartLib.zip" \
  2> >(grep -v "Failed to set fd limit" >&2)
