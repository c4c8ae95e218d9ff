#!/usr/bin/env bash
# The harness's way into a device tree that was made into a disk to flash:
# a root shell without echo on the virtio console, with the shell functions
# the checks use, and the kernel's log on the serial line. Nothing of it is
# on the disk to flash.
#
#   harness_shell.sh TREE CONSOLE
set -euo pipefail
tree=$1 console=$2

# The kernel's log on the serial line for the harness; the last console=
# makes the panel's terminal /dev/console, as on a device without one.
entry=$(echo "$tree"/boot/efi/loader/entries/kt7_*.conf)
[ -f "$entry" ] || { echo "harness_shell.sh: not one system entry in $tree/boot/efi/loader/entries" >&2; exit 1; }
sed -i -e "s|^options |options console=$console |" -e '/^options /s|$| console=tty0|' "$entry"

install -d "$tree/usr/local/lib/kt7-test"
cat >"$tree/usr/local/lib/kt7-test/shell" <<'SCRIPT'
#!/bin/sh
stty -echo
exec /bin/sh
SCRIPT
chmod 0755 "$tree/usr/local/lib/kt7-test/shell"
# The minimal system has no procps: the tests find processes through /proc.
cat >"$tree/usr/local/lib/kt7-test/functions" <<'SCRIPT'
# pids NAME: the processes whose command name is NAME, oldest first.
pids() {
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"
  done | sort -n
}
# writable COMMAND...: COMMAND with the root writable, as an update's
# transaction has it (what an operator does to change the system).
writable() {
  /usr/lib/kt7-device/root-writable begin || return
  "$@"
  set -- $?
  /usr/lib/kt7-device/root-writable end
  return "$1"
}
# journalctl ARGS...: systemd's, read again while it says it left out a
# journal file as truncated: the file journald was appending to as it was
# opened, whose lines are then missing (systemd 257, Debian 13's; systemd's
# own tests work around the same race). The output and errors of the first
# read that left out nothing, or of the tenth.
journalctl() {
  dir=$(mktemp -d /run/kt7-test-journalctl.XXXXXX) || return
  for try in 1 2 3 4 5 6 7 8 9 10; do
    command journalctl "$@" >"$dir/out" 2>"$dir/errors"
    status=$?
    grep -q 'is truncated, ignoring file' "$dir/errors" || break
    sleep 0.2
  done
  cat "$dir/out"
  cat "$dir/errors" >&2
  rm -rf "$dir"
  return "$status"
}
# user_processes USER: "pid name" of every process of USER.
user_processes() {
  uid=$(id -u "$1" 2>/dev/null) || return 0
  for p in /proc/[0-9]*; do
    [ "$(stat -c %u "$p" 2>/dev/null)" = "$uid" ] && echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
  done
  return 0
}
SCRIPT
cat >"$tree/etc/systemd/system/kt7-test-shell.service" <<'UNIT'
[Unit]
Description=Test harness shell on the virtio console
DefaultDependencies=no
Wants=dev-hvc0.device
After=dev-hvc0.device systemd-journald.socket
StartLimitIntervalSec=0

[Service]
ExecStart=/usr/local/lib/kt7-test/shell
StandardInput=tty
StandardOutput=tty
StandardError=tty
TTYPath=/dev/hvc0
Restart=always
RestartSec=1

[Install]
WantedBy=sysinit.target
UNIT
chroot "$tree" systemctl enable kt7-test-shell.service
