#!/usr/bin/env bash
# The display and session scripts for real: the display script with an Xvfb
# standing in for Xorg, and on it the session script with session-client and
# the real kt7-loader, with a demo application as the one the loader starts.
#
#   session_script_test.sh SESSION LOADER SESSION_CLIENT DEMO_APP
#       every case, from the build tree, as the current user (the display
#       script lies beside the session script)
#   session_script_test.sh --installed DEMO_APP
#       one full road through the installed session, as the user kt7, on the
#       device root that /etc/default/kt7-loader names
#
# Each case runs on a display from :111 to :119 that is free when it starts,
# and ends only the processes it started (found by pid from the session's).
set -uo pipefail

installed=
if [ "${1:-}" = "--installed" ]; then
  installed=yes
  session=/usr/libexec/kt7-loader/session
  display_script=/usr/libexec/kt7-loader/display
  loader=/usr/bin/kt7-loader
  client=/usr/libexec/kt7-loader/session-client
  demo_app=$2
else
  session=$1 loader=$2 client=$3 demo_app=$4
  display_script=$(dirname "$session")/display
fi
loader=$(readlink -f "$loader")

work=$(mktemp -d "${TMPDIR:-/tmp}/kt7-session-script-XXXXXX")
chmod 755 "$work"
failures=0
session_pid=
display_pid=
started=()

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

skip() {
  echo "SKIP: $*"
}

# Whether the session's programs are built for another processor than this
# machine's (their ELF e_machine differs from od's own), so that binfmt_misc
# runs them under qemu-user, as in the ARM test runs.
elf_machine() {
  od -An -tx1 -j18 -N2 "$1" 2>/dev/null | tr -d ' '
}
emulated=
[ "$(elf_machine "$client")" != "$(elf_machine /proc/self/exe)" ] && emulated=yes

# The helper will not run a session whose orphans it cannot keep as its
# children (a child subreaper): it ends with 71 at once. qemu-user 7.2
# refuses that prctl, so there no case can run; asked of the helper itself.
if [ -n "$emulated" ] && [[ $("$client" /bin/true 2>&1 >/dev/null) == *"cannot become a child subreaper"* ]]; then
  skip "every case: session-client cannot become a child subreaper under qemu-user (prctl is refused); the session runs on a native build and on the device"
  rmdir "$work"
  exit 77
fi

# Running and not a zombie.
runs() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# The running descendant of the session whose program is $1. A program that
# binfmt_misc hands to qemu-user has the emulator as its executable and its
# own path as the second word of its command line.
descendant_running() {
  local pid words
  for pid in $(descendants "$session_pid"); do
    [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$1" ] && { echo "$pid"; return 0; }
    mapfile -t words < <(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null)
    case ${words[0]:-} in
      */qemu-binfmt/* | */qemu-*) [ "${words[1]:-}" = "$1" ] && { echo "$pid"; return 0; } ;;
    esac
  done
  return 1
}

eventually() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

none_runs() {
  local pid
  for pid in "$@"; do runs "$pid" && return 1; done
  return 0
}

free_display() {
  local number
  for number in $(seq 111 119); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || { echo ":$number"; return 0; }
  done
  return 1
}

cleanup() {
  local pid everything=()
  for pid in "${started[@]}"; do
    runs "$pid" || continue
    everything+=("$pid")
    mapfile -t -O "${#everything[@]}" everything < <(descendants "$pid")
  done
  # SIGTERM first: an X server ended so removes its lock and socket, and
  # the display numbers stay free for the next run.
  for pid in "${everything[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  eventually 5 none_runs "${everything[@]}"
  # wait takes the shell's own children, so their end is not reported.
  for pid in "${everything[@]}"; do { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# prepare_case NAME: a device root with an application that writes its pid
# and then runs the demo application (an X client that stays until ended).
prepare_case() {
  case_dir="$work/$1"
  display_runtime="$case_dir/display-run"
  root="$case_dir/root"
  app_pid_file="$case_dir/app.pid"
  mkdir -p "$display_runtime" "$root/Mounted Volume/Release"
  cp "$demo_app" "$root/demo_app"
  cat >"$root/Mounted Volume/Release/QM.exe" <<EOF
#!/bin/sh
echo \$\$ >"$app_pid_file.part" && mv "$app_pid_file.part" "$app_pid_file"
exec "$root/demo_app"
EOF
  chmod 755 "$root/Mounted Volume/Release/QM.exe" "$case_dir"
  chmod 700 "$display_runtime"
  if [ -n "$installed" ]; then
    chown -R kt7:kt7 "$case_dir"
  fi
}

# Installed, as the units run them: the display as kt7; the session as
# root, whose helper starts the loader as kt7.
as_user=()
session_user=()
if [ -n "$installed" ]; then
  as_user=(setpriv --reuid=kt7 --regid=kt7 --init-groups env HOME=/var/lib/kt7-loader USER=kt7 LOGNAME=kt7)
  session_user=(KT7_SESSION_USER=kt7)
fi

# start_display NAME: the display script with Xvfb on a free display, as the
# display unit runs it; waits until the server answers with its cookie.
start_display() {
  local name=$1
  display=$(free_display) || { fail "$name: no free display from :111 to :119"; return 1; }
  env RUNTIME_DIRECTORY="$display_runtime" KT7_SESSION_X_SERVER=Xvfb KT7_SESSION_DISPLAY="$display" \
    KT7_SESSION_X_OPTIONS="-screen 0 800x480x24 -nolisten tcp -noreset" \
    "${as_user[@]}" "$display_script" >"$case_dir/display.log" 2>&1 &
  display_pid=$!
  started+=("$display_pid")
  eventually 20 x_answers || { fail "$name: the display does not answer"; cat "$case_dir/display.log"; return 1; }
}

# start_session NAME OPTIONS...: the session in the background, on the
# case's display.
start_session() {
  local name=$1
  shift
  start_display "$name" || return 1
  env KT7_SESSION_DISPLAY="$display" \
    KT7_SESSION_XAUTHORITY="$display_runtime/Xauthority" \
    KT7_LOADER="$loader" KT7_SESSION_CLIENT="$client" KT7_LOADER_OPTIONS="$*" "${session_user[@]}" \
    "$session" >"$case_dir/session.log" 2>&1 &
  session_pid=$!
  started+=("$session_pid")
}

x_answers() {
  DISPLAY=$display XAUTHORITY="$display_runtime/Xauthority" xdpyinfo >/dev/null 2>&1
}

loader_window_shown() {
  DISPLAY=$display XAUTHORITY="$display_runtime/Xauthority" xdotool search --name '^KT7 Splash Screen$' >/dev/null 2>&1
}

# Waits for the session to end; sets status to its exit status, or "running".
wait_for_session() {
  status=running
  eventually "$1" none_runs "$session_pid" || return
  status=0
  wait "$session_pid" || status=$?
}

# Up to the started application: loader window, Enter in the chooser, and
# the application's pid. Records every process of the session.
start_application() {
  local name=$1
  start_session "$name" "$2" -menu || return 1
  eventually 20 loader_window_shown || { fail "$name: no loader window"; return 1; }
  # The chooser takes keys once it has drawn itself, a moment after its
  # window appears; a Return that came too early is pressed again.
  local _
  for _ in 1 2 3; do
    sleep 1
    DISPLAY=$display XAUTHORITY="$display_runtime/Xauthority" xdotool key Return
    eventually 5 test -s "$app_pid_file" && break
  done
  test -s "$app_pid_file" || { fail "$name: the application did not start"; return 1; }
  app_pid=$(cat "$app_pid_file")
  loader_pid=$(descendant_running "$loader")
  mapfile -t session_processes < <(descendants "$session_pid")
  started+=("${session_processes[@]}")
  if [ -z "$loader_pid" ]; then
    fail "$name: no loader below the session"
    return 1
  fi
}

show_log() {
  echo "--- session log ($1)"
  cat "$case_dir/session.log"
}

# The loader ends 0 while the application runs: application and X stay;
# the application ends: the session ends 0 and nothing of it is left, while
# the display stays up for the next session.
case_loader_ends_application_stays() {
  local name=road
  prepare_case "$name"
  [ -n "$installed" ] && { prepare_installed_root || return; }
  start_application "$name" "${device_options:---root $root}" || { show_log "$name"; return; }
  if [ -n "$installed" ]; then
    local user
    for pid in "$loader_pid" "$app_pid"; do
      user=$(stat -c %U "/proc/$pid")
      [ "$user" = kt7 ] || fail "$name: process $pid runs as $user, not kt7"
    done
  fi
  kill -TERM "$loader_pid"
  eventually 10 none_runs "$loader_pid" || fail "$name: the loader did not end on SIGTERM"
  sleep 1
  runs "$app_pid" || fail "$name: the application ended with the loader"
  x_answers || fail "$name: the X server ended with the loader"
  runs "$session_pid" || fail "$name: the session ended with the loader"

  kill -TERM "$app_pid"
  wait_for_session 10
  [ "$status" = 0 ] || fail "$name: session status after the application ended: $status (0 expected)"
  none_runs "${session_processes[@]}" || fail "$name: processes of the session still run"
  x_answers || fail "$name: the display ended with the session"
  [ "$failures" -eq 0 ] || show_log "$name"
}

# SIGTERM to the session ends loader and application within 10 s; the
# display is not the session's to end.
case_stop() {
  local name=stop
  prepare_case "$name"
  start_application "$name" "--root $root" || { show_log "$name"; return; }
  kill -TERM "$session_pid"
  local deadline=$((SECONDS + 10))
  wait_for_session 10
  [ "$status" = 0 ] || fail "$name: session status after SIGTERM: $status (0 expected: the loader closes normally on SIGTERM)"
  eventually $((deadline - SECONDS)) none_runs "${session_processes[@]}" ||
    fail "$name: processes still run 10 s after SIGTERM"
  x_answers || fail "$name: the display ended with the session"
}

# The display script becomes the X server itself (the unit's main process),
# which takes only clients with its cookie, kept where only its user reads it.
case_display() {
  local name=display
  prepare_case "$name"
  start_display "$name" || return
  [ "$(readlink -f "/proc/$display_pid/exe")" = "$(readlink -f "$(command -v Xvfb)")" ] ||
    fail "$name: the display script did not become the X server"
  [ "$(stat -c %a "$display_runtime/Xauthority")" = 600 ] || fail "$name: the cookie is readable by others"
  DISPLAY=$display XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 && fail "$name: a client without the cookie got in"
  kill -TERM "$display_pid"
  eventually 10 none_runs "$display_pid" || fail "$name: the X server did not end on SIGTERM"
}

# How the session ends when the loader ends at once: its exit code.
case_exit_code() {
  local name=$1 expected=$2 options=$3
  prepare_case "$name"
  mkdir -p "$root/nothing-installed"
  start_session "$name" "${options//ROOT/$root}" || return
  wait_for_session 20
  [ "$status" = "$expected" ] || { fail "$name: session status $status ($expected expected)"; show_log "$name"; }
}

prepare_installed_root() {
  # The device root of /etc/default/kt7-loader, with one application.
  # shellcheck disable=SC1091
  device_options=$(. /etc/default/kt7-loader && echo "$KT7_LOADER_OPTIONS")
  root=$(echo "$device_options" | sed -n 's/.*--root \([^ ]*\).*/\1/p')
  [ -n "$root" ] || { fail "no --root in /etc/default/kt7-loader"; return 1; }
  # As systemd makes them for the unit (StateDirectory=).
  install -d -o kt7 -g kt7 /var/lib/kt7-loader "$root"
  mkdir -p "$root/Mounted Volume/Release"
  cp "$case_dir/root/demo_app" "$root/demo_app"
  sed "s|$case_dir/root/demo_app|$root/demo_app|" "$case_dir/root/Mounted Volume/Release/QM.exe" \
    >"$root/Mounted Volume/Release/QM.exe"
  chmod 755 "$root/Mounted Volume/Release/QM.exe"
  chown -R kt7:kt7 "$root"
}

if [ -n "$installed" ]; then
  case_loader_ends_application_stays
else
  case_display
  case_loader_ends_application_stays
  case_stop
  case_exit_code empty-device-root 2 "--root ROOT/nothing-installed"
  case_exit_code missing-device-root 64 "--root ROOT/missing"
  case_exit_code options-with-double-dash 64 "--root ROOT -- -menu"
  real_loader=$loader
  loader=/nonexistent/kt7-loader
  case_exit_code loader-cannot-start 127 "--root ROOT"
  loader=$real_loader
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "session script: all cases passed"
