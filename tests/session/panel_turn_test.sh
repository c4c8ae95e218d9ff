#!/usr/bin/env bash
# What the display script hands the X server (a stand-in that records its
# arguments and the configuration they name: the real Xorg needs a device,
# and the device checks boot one): the turn of a panel mounted turned
# (KT7_DISPLAY_ROTATION), and no server at all outside its logind session;
# and how the initramfs hook turns the boot splash. Both read the setting
# with the one reader that lies beside the display script (rotation.sh),
# which the hook is given in place of the installed one.
#
#   panel_turn_test.sh DISPLAY_SCRIPT SPLASH_HOOK SPLASH_SCRIPT
set -uo pipefail

display_script=$1 hook=$2 splash_script=$3
export KT7_SPLASH_ROTATION_PARSER
KT7_SPLASH_ROTATION_PARSER=$(dirname "$display_script")/rotation.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kt7-panel-turn-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

cat >"$work/server" <<'STAND_IN'
#!/bin/sh
printf '%s\n' "$@" >"$SERVER_LOG"
while [ $# -gt 0 ]; do
  [ "$1" = -config ] && cp "$2" "$SERVER_LOG.conf"
  shift
done
exit 0
STAND_IN
chmod 755 "$work/server"

# display_case NAME ROTATION MATRIX: with ROTATION set, the server gets a
# configuration that turns the output and calibrates every absolute pointer
# by MATRIX; with MATRIX "-", no configuration at all. A value that is no
# turn is said in one line.
display_case() {
  local name=$1 rotation=$2 matrix=$3
  local runtime=$work/$name log=$work/$name.args
  mkdir -p "$runtime"
  env RUNTIME_DIRECTORY="$runtime" KT7_SESSION_X_SERVER="$work/server" KT7_SESSION_DISPLAY=:199 \
    KT7_DISPLAY_ROTATION="$rotation" SERVER_LOG="$log" "$display_script" 2>"$work/$name.stderr"
  [ -f "$log" ] || { fail "$name: the server was not started"; return; }
  grep -qx -- -s "$log" && grep -qx 0 "$log" || fail "$name: the server's screen saver is not off from its start"
  if [ "$matrix" = - ]; then
    grep -qx -- -config "$log" && fail "$name: a configuration for an unturned panel"
  else
    local conf=$log.conf
    [ -f "$conf" ] || { fail "$name: no configuration"; return; }
    grep -q "Option \"Rotate\" \"$rotation\"" "$conf" || fail "$name: the output is not turned $rotation"
    local class
    for class in MatchIsTouchscreen MatchIsTablet MatchIsPointer; do
      grep -A2 "$class \"on\"" "$conf" | grep -q "Option \"CalibrationMatrix\" \"$matrix\"" ||
        fail "$name: $class devices are not calibrated by $matrix"
    done
  fi
  case $name in
    bad*) [ "$(wc -l <"$work/$name.stderr")" = 1 ] && grep -q "KT7_DISPLAY_ROTATION=$rotation" "$work/$name.stderr" ||
      fail "$name: not one line about the value: $(cat "$work/$name.stderr")" ;;
    *) [ -s "$work/$name.stderr" ] && fail "$name: said $(cat "$work/$name.stderr")" ;;
  esac
}

display_case unset "" -
display_case normal normal -
# The matrix maps a touch at (u, v) of the unturned panel, in parts of its
# width and height, to the turned screen: left puts the screen's top on the
# panel's left, so x = 1 - v and y = u.
display_case left left "0 -1 1 1 0 0 0 0 1"
display_case right right "0 1 0 -1 0 1 0 0 1"
display_case inverted inverted "-1 0 1 0 -1 1 0 0 1"
display_case bad-word sideways -
display_case bad-degrees 90 -

# logind_case NAME REQUIRED SESSION_ID STARTED: with KT7_DISPLAY_LOGIND_SESSION
# REQUIRED and XDG_SESSION_ID SESSION_ID ("-": unset), the server is started
# (yes) or the script ends with 1 and one line (no).
logind_case() {
  local name=$1 required=$2 session=$3 expected=$4
  local runtime=$work/logind-$name log=$work/logind-$name.args code=0
  local environment=(RUNTIME_DIRECTORY="$runtime" KT7_SESSION_X_SERVER="$work/server" KT7_SESSION_DISPLAY=:199
    KT7_DISPLAY_LOGIND_SESSION="$required" SERVER_LOG="$log")
  [ "$session" = - ] || environment+=(XDG_SESSION_ID="$session")
  mkdir -p "$runtime"
  env -u XDG_SESSION_ID "${environment[@]}" "$display_script" 2>"$work/logind-$name.stderr" || code=$?
  if [ "$expected" = yes ]; then
    [ -f "$log" ] || fail "logind $name: the server was not started (exit code $code)"
  else
    [ -f "$log" ] && fail "logind $name: the server was started without a logind session"
    [ "$code" = 1 ] || fail "logind $name: exit code $code, expected 1"
    [ "$(wc -l <"$work/logind-$name.stderr")" = 1 ] && grep -q "no logind session" "$work/logind-$name.stderr" ||
      fail "logind $name: not one line about the session: $(cat "$work/logind-$name.stderr")"
  fi
}

logind_case in-session required 3 yes
logind_case refused required - no
logind_case refused-empty required "" no
logind_case not-asked "" - yes

# hook_case NAME SETTINGS_LINE TURN: the splash script in the initramfs
# gets TURN quarter turns clockwise.
hook_case() {
  local name=$1 line=$2 turn=$3
  local destination=$work/initramfs-$name theme
  theme=$destination/usr/share/plymouth/themes/kt7-loader
  mkdir -p "$theme"
  cp "$splash_script" "$theme/kt7-loader.script"
  printf '# settings\n%s\n' "$line" >"$work/default-$name"
  DESTDIR=$destination KT7_SPLASH_SETTINGS=$work/default-$name "$hook" 2>"$work/hook-$name.stderr" ||
    fail "hook $name: exit code $?"
  local got
  got=$(sed -n 's/^turn = \([0-9]*\);$/\1/p' "$theme/kt7-loader.script")
  [ "$got" = "$turn" ] || fail "hook $name: turn $got, expected $turn"
}

hook_case unset "" 0
hook_case commented "#KT7_DISPLAY_ROTATION=left" 0
hook_case right "KT7_DISPLAY_ROTATION=right" 1
hook_case inverted "KT7_DISPLAY_ROTATION=inverted" 2
hook_case left-quoted 'KT7_DISPLAY_ROTATION="left"' 3
hook_case last-wins $'KT7_DISPLAY_ROTATION=left\nKT7_DISPLAY_ROTATION=right' 1
hook_case bad "KT7_DISPLAY_ROTATION=sideways" 0
# Not run as shell: a command in the value is text that matches no turn.
hook_case command 'KT7_DISPLAY_ROTATION=$(touch '"$work"'/ran)' 0
[ -e "$work/ran" ] && fail "hook command: the setting was run"
grep -q "sideways" "$work/hook-bad.stderr" || fail "hook bad: the value was not said"
# Without the theme in the initramfs (another theme chosen) the hook does nothing.
mkdir -p "$work/other"
DESTDIR=$work/other "$hook" || fail "hook without the theme: exit code $?"
# Without kt7-loader's reader of the setting (the splash's package is
# installed alone, or the loader's removed) the splash is not turned, and
# one line says why.
KT7_SPLASH_ROTATION_PARSER=$work/none hook_case no-reader "KT7_DISPLAY_ROTATION=right" 0
[ "$(wc -l <"$work/hook-no-reader.stderr")" = 1 ] && grep -q "$work/none" "$work/hook-no-reader.stderr" ||
  fail "hook no-reader: not one line about the reader: $(cat "$work/hook-no-reader.stderr")"
# The display script without it still starts the server, unturned, and says so.
mkdir -p "$work/alone/run"
cp "$display_script" "$work/alone/display"
env RUNTIME_DIRECTORY="$work/alone/run" KT7_SESSION_X_SERVER="$work/server" KT7_SESSION_DISPLAY=:199 \
  KT7_DISPLAY_ROTATION=left SERVER_LOG="$work/alone.args" "$work/alone/display" 2>"$work/alone.stderr"
if [ -f "$work/alone.args" ]; then
  grep -qx -- -config "$work/alone.args" && fail "display without the reader: a configuration"
else
  fail "display without the reader: the server was not started"
fi
[ "$(wc -l <"$work/alone.stderr")" = 1 ] && grep -q "$work/alone/rotation.sh" "$work/alone.stderr" ||
  fail "display without the reader: not one line about it: $(cat "$work/alone.stderr")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "panel turn: all cases passed"
