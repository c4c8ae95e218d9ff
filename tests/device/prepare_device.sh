#!/usr/bin/env bash
# The test harness's additions to a device tree that was made into the
# disk to flash (build_image.sh): $1 is the tree, $2 the upgrade package,
# $3 the serial console, $4 the initramfs of a panel mounted turned right,
# $5 the direct-touch panel's program. What an integrator adds (applications and support
# files in the device root, on the state partition) and what the harness
# needs (a root shell on the virtio console, the unit's hold, the kernel's
# log on the serial line). None of it is on the disk to flash.
set -euo pipefail
tree=$1 upgrade_deb=$2 console=$3 turned_initrd=$4 touch_panel=$5
home=$tree/var/lib/kt7-state/kt7-loader
device=$home/device

# Stand-ins for the field applications: each records its start (name,
# process id, which the tests use to end it, and the boot it happened in),
# then runs until it is ended. The record goes to the harness's own disk
# (label kt7records, attached by the harness), so that the device's disk
# holds only what the device itself writes.
stand_in() {
  local path=$device/$1 name=$2
  mkdir -p "$(dirname "$path")"
  cat >"$path" <<SCRIPT
#!/bin/sh
echo "$name \$\$ \$(cat /proc/sys/kernel/random/boot_id)" >>/var/lib/kt7-test/started.log
exec sleep infinity
SCRIPT
  chmod 0755 "$path"
}
stand_in "Mounted Volume/Release/QM.exe" VALMORE
stand_in "Mounted Volume/Mirta/PLV.exe" MIRTA
mkdir -p "$device/Mounted Volume/ZuzEriz/KT7"
printf 'GeoShiftLib version 1\n' >"$device/Mounted Volume/ZuzEriz/KT7/GeoShiftLib.dll"
printf 'GeoShift version 1\n' >"$device/Mounted Volume/ZuzEriz/KT7/GeoShift.exe"
chroot "$tree" chown -R kt7:kt7 /var/lib/kt7-state/kt7-loader
install -d "$tree/var/lib/kt7-test"
printf 'LABEL=kt7records /var/lib/kt7-test ext4 rw,noatime,nofail 0 0\n' >>"$tree/etc/fstab"
install -m 0644 "$upgrade_deb" "$tree/root/"

# The power-cut tests look at the files as a boot found them, before the
# loader touches them: with the kernel option kt7-test.hold the session
# waits until the harness lifts the condition.
mkdir -p "$tree/etc/systemd/system/kt7-loader.service.d"
cat >"$tree/etc/systemd/system/kt7-loader.service.d/kt7-test-hold.conf" <<'UNIT'
[Unit]
ConditionKernelCommandLine=!kt7-test.hold
UNIT

# The test harness: a root shell without echo on the virtio console, and the
# kernel's log on the serial line.
"$(dirname "$0")/harness_shell.sh" "$tree" "$console"
# A direct-touch panel, made at the harness's word (touch_panel.c); and the
# boot of a panel mounted turned right takes this initramfs (the boot
# loader's entry names it for that boot).
install -m 0755 "$touch_panel" "$tree/usr/local/lib/kt7-test/touch-panel"
install -m 0644 "$turned_initrd" "$tree/boot/efi/kt7/initrd-right.img"
