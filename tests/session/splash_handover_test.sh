#!/usr/bin/env bash
# The boot splash handover with a stand-in for plymouth on PATH (Plymouth
# itself needs a boot): what it asks of plymouth, and that a refusal is said
# in one line and never fails the unit that runs it.
#
#   splash_handover_test.sh SPLASH_HANDOVER
set -uo pipefail

handover=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kt7-splash-handover-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-in records its arguments; PING_EXIT and COMMAND_EXIT choose its
# answers to --ping and to a command.
mkdir "$work/with" "$work/without"
cat >"$work/with/plymouth" <<'STAND_IN'
#!/bin/sh
echo "$*" >>"$PLYMOUTH_LOG"
[ "$1" = --ping ] && exit "$PING_EXIT"
exit "$COMMAND_EXIT"
STAND_IN
chmod 755 "$work/with/plymouth"

# case NAME PATH_DIR PING_EXIT COMMAND_EXIT ARGUMENT EXPECTED_CODE EXPECTED_CALLS EXPECTED_LINE
# EXPECTED_CALLS lists the stand-in's calls joined by "|"; EXPECTED_LINE is
# a fixed string stderr must hold, or "" for an empty stderr.
case_() {
  local name=$1 dir=$2 ping=$3 command=$4 argument=$5 code=$6 calls=$7 line=$8
  local log=$work/$name.log errors=$work/$name.stderr
  : >"$log"
  PATH=$work/$dir PLYMOUTH_LOG=$log PING_EXIT=$ping COMMAND_EXIT=$command \
    "$handover" "$argument" 2>"$errors"
  local got=$?
  local made
  made=$(paste -sd '|' "$log")
  if [ "$got" != "$code" ]; then
    echo "FAIL $name: exit code $got, expected $code"
    failures=$((failures + 1))
  fi
  if [ "$made" != "$calls" ]; then
    echo "FAIL $name: plymouth called as '$made', expected '$calls'"
    failures=$((failures + 1))
  fi
  if [ -z "$line" ] && [ -s "$errors" ]; then
    echo "FAIL $name: unexpected stderr: $(cat "$errors")"
    failures=$((failures + 1))
  elif [ -n "$line" ] && ! grep -qF -- "$line" "$errors"; then
    echo "FAIL $name: stderr lacks '$line': $(cat "$errors")"
    failures=$((failures + 1))
  fi
}

case_ quit with 0 0 quit 0 "--ping|quit --retain-splash" ""
case_ deactivate with 0 0 deactivate 0 "--ping|deactivate" ""
case_ quitRefused with 0 1 quit 0 "--ping|quit --retain-splash" \
  "splash-handover: plymouth quit --retain-splash failed with 1; going on"
case_ deactivateRefused with 0 2 deactivate 0 "--ping|deactivate" \
  "splash-handover: plymouth deactivate failed with 2; going on"
case_ notRunning with 1 0 quit 0 "--ping" ""
case_ notInstalled without 0 0 quit 0 "" ""
case_ usage with 0 0 leave 64 "" "usage: splash-handover deactivate|quit"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
