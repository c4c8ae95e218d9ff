#!/usr/bin/env bash
# The one reader of the panel's turn (session/rotation.sh), which the display
# script and the boot splash's hook both source, as tables: what a settings
# file gives as text, and what each value turns (the X server's name, the
# splash's quarter turns, the touch calibration) or the line that refuses it.
#
#   rotation_test.sh ROTATION_SH
set -uo pipefail

# shellcheck source=../../session/rotation.sh
. "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/kt7-rotation-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# setting_case NAME TEXT VALUE: a settings file holding TEXT gives VALUE.
setting_case() {
  local name=$1 text=$2 expected=$3 got
  printf '%s\n' "$text" >"$work/$name"
  got=$(kt7_rotation_setting "$work/$name" 2>"$work/$name.stderr")
  [ "$got" = "$expected" ] || fail "setting $name: '$got', expected '$expected'"
  [ -s "$work/$name.stderr" ] && fail "setting $name: said $(cat "$work/$name.stderr")"
}

setting_case none "# settings" ""
setting_case plain "KT7_DISPLAY_ROTATION=left" left
setting_case double-quoted 'KT7_DISPLAY_ROTATION="right"' right
setting_case single-quoted "KT7_DISPLAY_ROTATION='inverted'" inverted
setting_case blanks $'  \tKT7_DISPLAY_ROTATION=left \t' left
setting_case among-others $'KT7_LOADER_OPTIONS=--root /x\nKT7_DISPLAY_ROTATION=right\nKT7_SESSION_USER=kt7' right
setting_case commented "#KT7_DISPLAY_ROTATION=left" ""
setting_case last-wins $'KT7_DISPLAY_ROTATION=left\nKT7_DISPLAY_ROTATION=right' right
setting_case last-wins-quoted $'KT7_DISPLAY_ROTATION="inverted"\n# KT7_DISPLAY_ROTATION=left\nKT7_DISPLAY_ROTATION=\'left\'' left
setting_case empty "KT7_DISPLAY_ROTATION=" ""
# A word that is no turn is read, for the turn to refuse it in one line.
setting_case junk-word "KT7_DISPLAY_ROTATION=sideways" sideways
setting_case another-name "MY_KT7_DISPLAY_ROTATION=left" ""
setting_case trailing-text "KT7_DISPLAY_ROTATION=left # mounted upside down" ""
# Text, never run: a command in the value is not carried out.
setting_case command 'KT7_DISPLAY_ROTATION=$(touch '"$work"'/ran)' ""
setting_case backquotes 'KT7_DISPLAY_ROTATION=`touch '"$work"'/ran`' ""
setting_case command-quoted 'KT7_DISPLAY_ROTATION="$(touch '"$work"'/ran)"' ""
[ -e "$work/ran" ] && fail "setting command: the settings file was run"
[ -z "$(kt7_rotation_setting "$work/missing" 2>/dev/null)" ] || fail "setting missing: a value from no file"

# A quarter turn clockwise puts the screen's top-left corner at the panel's
# top-right: a touch at (u, v) of the panel, in parts of its width and
# height from its top-left corner, is at (v, 1 - u) on the screen.
quarter_turned() { awk -v u="$1" -v v="$2" 'BEGIN { printf "%g %g", v, 1 - u }'; }
# calibrated MATRIX U V: where libinput's calibration MATRIX puts a touch at (U, V).
calibrated() {
  if [ -z "$1" ]; then
    printf '%g %g' "$2" "$3"
    return
  fi
  echo "$1" | awk -v u="$2" -v v="$3" '{ printf "%g %g", $1 * u + $2 * v + $3, $4 * u + $5 * v + $6 }'
}

# turn_case VALUE ROTATION QUARTERS: VALUE turns the screen as xrandr names
# ROTATION and the splash by QUARTERS clockwise, and the calibration takes
# each corner of the panel where that many quarter turns put it; said nothing.
turn_case() {
  local value=$1 rotation=$2 quarters=$3
  kt7_rotation "$value" "who" "the thing" 2>"$work/turn.stderr"
  [ "$kt7_rotation" = "$rotation" ] || fail "turn '$value': $kt7_rotation, expected $rotation"
  [ "$kt7_quarter_turns" = "$quarters" ] || fail "turn '$value': $kt7_quarter_turns quarter turns, expected $quarters"
  [ -s "$work/turn.stderr" ] && fail "turn '$value': said $(cat "$work/turn.stderr")"
  local corner turned i
  for corner in "0 0" "1 0" "0 1" "1 1"; do
    turned=$corner
    for ((i = 0; i < quarters; i++)); do
      # shellcheck disable=SC2086
      turned=$(quarter_turned $turned)
    done
    # shellcheck disable=SC2086
    [ "$(calibrated "$kt7_touch_matrix" $corner)" = "$turned" ] ||
      fail "turn '$value': a touch at ($corner) goes to ($(calibrated "$kt7_touch_matrix" $corner)), expected ($turned)"
  done
}

turn_case "" normal 0
turn_case normal normal 0
turn_case right right 1
turn_case inverted inverted 2
turn_case left left 3
# The display writes the server no configuration for an unturned panel.
kt7_rotation normal who what
[ -z "$kt7_touch_matrix" ] || fail "turn normal: a calibration for an unturned panel"

# refused_case VALUE: turns nothing, in the one line that names the value.
refused_case() {
  local value=$1
  kt7_rotation "$value" "who" "the thing" 2>"$work/refused.stderr"
  [ "$kt7_rotation $kt7_quarter_turns" = "normal 0" ] && [ -z "$kt7_touch_matrix" ] ||
    fail "refused '$value': turned $kt7_rotation, $kt7_quarter_turns, '$kt7_touch_matrix'"
  local expected="who: KT7_DISPLAY_ROTATION=$value is not normal, left, right or inverted; the thing is not turned"
  [ "$(cat "$work/refused.stderr")" = "$expected" ] ||
    fail "refused '$value': said '$(cat "$work/refused.stderr")', expected '$expected'"
}

refused_case sideways
refused_case 90
refused_case Left
refused_case "left "
refused_case '"left"'
refused_case 'normal; touch x'

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "rotation: all cases passed"
