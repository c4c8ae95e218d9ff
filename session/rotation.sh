#!/bin/sh
# shellcheck disable=SC2034 # kt7_rotation's variables are its answer
# The panel's turn (KT7_DISPLAY_ROTATION in /etc/default/kt7-loader), for
# every part that turns a picture onto the panel: the display script (the X
# server's screen and its pointers) and the boot splash's initramfs hook.
# One list of turns and one line for a value that is none, so the boot
# splash and the X server cannot read the one setting two ways. Sourced by
# both (POSIX sh); it only defines functions, so run on its own it does
# nothing.

# kt7_rotation_setting FILE: the value the last KT7_DISPLAY_ROTATION line of
# FILE gives, on stdout, empty when none does. FILE is read as text, never
# run: the initramfs is made as root, and a command in the setting must stay
# text. A line counts only when it holds the assignment alone (blanks before
# it and after it), its value a word of small letters, in single or double
# quotes or none.
kt7_rotation_setting() {
  sed -n 's/^[[:space:]]*KT7_DISPLAY_ROTATION=["'\'']\{0,1\}\([a-z]*\)["'\'']\{0,1\}[[:space:]]*$/\1/p' "$1" |
    tail -1
}

# kt7_rotation VALUE WHO WHAT: the turn VALUE names (empty: normal), in
#   kt7_rotation       normal, left, right or inverted, as xrandr --rotate
#                      names it (left: the picture's top on the panel's left)
#   kt7_quarter_turns  the picture's quarter turns clockwise, 0 to 3
#   kt7_touch_matrix   libinput's calibration that maps a touch on the panel
#                      to the turned screen, from the panel's corner in parts
#                      of its width and height; empty when unturned
# Any other VALUE turns nothing and is said in one line on stderr:
# "WHO: KT7_DISPLAY_ROTATION=VALUE is not normal, left, right or inverted;
# WHAT is not turned".
kt7_rotation() {
  kt7_rotation=${1:-normal}
  case $kt7_rotation in
    normal) kt7_quarter_turns=0 kt7_touch_matrix= ;;
    right) kt7_quarter_turns=1 kt7_touch_matrix="0 1 0 -1 0 1 0 0 1" ;;
    inverted) kt7_quarter_turns=2 kt7_touch_matrix="-1 0 1 0 -1 1 0 0 1" ;;
    left) kt7_quarter_turns=3 kt7_touch_matrix="0 -1 1 1 0 0 0 0 1" ;;
    *)
      echo "$2: KT7_DISPLAY_ROTATION=$kt7_rotation is not normal, left, right or inverted; $3 is not turned" >&2
      kt7_rotation=normal kt7_quarter_turns=0 kt7_touch_matrix=
      ;;
  esac
}
