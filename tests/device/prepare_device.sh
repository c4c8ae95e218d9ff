#!/usr/bin/env bash
# Finishes a device tree after the package was installed (mmdebstrap's
# customize hook): $1 is the tree. What an integrator adds to a device
# (applications and support files in the default device root, the unit
# enabled, a root file system in fstab) and the test harness's shell.
set -euo pipefail
tree=$1
device=$tree/var/lib/kt7-loader/device

# Stand-ins for the field applications: each records its start (name,
# process id, which the tests use to end it, and the boot it happened in),
# then runs until it is ended.
stand_in() {
  local path=$device/$1 name=$2
  mkdir -p "$(dirname "$path")"
  cat >"$path" <<SCRIPT
#!/bin/sh
echo "$name \$\$ \$(cat /proc/sys/kernel/random/boot_id)" >>/var/lib/kt7-loader/started.log
exec sleep infinity
SCRIPT
  chmod 0755 "$path"
}
stand_in "Mounted Volume/Release/QM.exe" VALMORE
stand_in "Mounted Volume/Mirta/PLV.exe" MIRTA
mkdir -p "$device/Mounted Volume/ZuzEriz/KT7"
printf 'GeoShiftLib version 1\n' >"$device/Mounted Volume/ZuzEriz/KT7/GeoShiftLib.dll"
printf 'GeoShift version 1\n' >"$device/Mounted Volume/ZuzEriz/KT7/GeoShift.exe"
chroot "$tree" chown -R kt7:kt7 /var/lib/kt7-loader
chroot "$tree" systemctl enable kt7-loader.service

echo kt7-device >"$tree/etc/hostname"
printf '/dev/vda / ext4 errors=remount-ro 0 1\n' >"$tree/etc/fstab"

# The power-cut tests look at the files as a boot found them, before the
# loader touches them: with the kernel option kt7-test.hold the session
# waits until the harness lifts the condition.
mkdir -p "$tree/etc/systemd/system/kt7-loader.service.d"
cat >"$tree/etc/systemd/system/kt7-loader.service.d/kt7-test-hold.conf" <<'UNIT'
[Unit]
ConditionKernelCommandLine=!kt7-test.hold
UNIT

# The test harness: a root shell without echo on the virtio console.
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
