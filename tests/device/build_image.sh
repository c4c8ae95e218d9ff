#!/usr/bin/env bash
# The device's disk, as an integrator builds it, and the tests' own copy of
# it:
#
#   build_image.sh [--suite SUITE] ARCH DEB SPLASH_DEB UPGRADE_DEB OUT
#
# SUITE is the Debian release of the device (trixie, Debian 13, by default;
# bookworm, Debian 12); DEB and SPLASH_DEB are the packages built for it
# (scripts/package --suite).
# 1. OUT/kt7-device-ARCH.img, the disk to flash: scripts/image with the
#    device in a box's description (device.conf), which keeps the tree the
#    disk was laid out from.
# 2. OUT/test-disk.img, the tests' copy, laid out from that tree once the
#    harness has added its parts (prepare_device.sh: stand-in applications
#    and support files, a root shell on the virtio console, the unit's hold
#    for the power cuts, the upgrade package under /root, the serial line on
#    the kernel's command line, a direct-touch panel, and on the ESP an
#    initramfs made as an integrator's for a panel mounted turned right,
#    turned_initramfs.sh). Nothing of them is in the shipped disk's build.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

suite=trixie
case ${1:-} in
  --suite) suite=${2:?--suite needs a Debian release}; shift 2 ;;
  --suite=*) suite=${1#--suite=}; shift ;;
esac
arch=$1 deb=$(realpath "$2") splash_deb=$(realpath "$3") upgrade_deb=$(realpath "$4") out=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(realpath "$out")
case $arch in
  amd64) console=ttyS0 compiler=gcc ;;
  arm64) console=ttyAMA0 compiler=aarch64-linux-gnu-gcc ;;
  *) echo "build_image.sh: no device image for $arch" >&2; exit 64 ;;
esac
[ "$(realpath "$(dirname "$splash_deb")")" = "$(dirname "$deb")" ] ||
  { echo "build_image.sh: the boot splash's package must be beside $deb" >&2; exit 64; }

tree=$out/rootfs
rm -rf "$tree" "$tree.settings" "$out"/*.img "$out"/*.bmap "$out"/initrd-right.img "$out"/touch-panel
"$here/../../scripts/image" "$here/device.conf" "$out" --tree "$tree" \
  --set "suite=$suite" --set "arch=$arch" --set "loader_package=$deb"

# The tests' copy: the same tree with the harness's additions.
echo "device image: the harness's parts (log: $out/harness.log)"
# The initramfs of a panel mounted turned right, made in the tree as the
# image's own was, with the file systems a chroot's tools expect; the mount
# namespace takes them away with it.
unshare --mount --propagation private sh -c '
  tree=$1
  mount --rbind /dev "$tree/dev" && mount -t proc proc "$tree/proc" && mount -t sysfs sysfs "$tree/sys" &&
    "$2" "$tree" right "$3"' turned "$tree" "$here/turned_initramfs.sh" "$out/initrd-right.img" >"$out/harness.log" 2>&1 ||
  { tail -30 "$out/harness.log"; echo "device image: the turned initramfs failed" >&2; exit 1; }
# The tests' direct-touch panel (touch_panel.c), a program for the device.
"$compiler" -O2 -Wall -Wextra -Werror -static -o "$out/touch-panel" "$here/touch_panel.c"
"$here/prepare_device.sh" "$tree" "$upgrade_deb" "$console" "$out/initrd-right.img" "$out/touch-panel"
"$here/../../dist/image/disk.sh" "$tree" "$out/test-disk.img" "$tree.settings"
rm -rf "$tree" "$tree.settings" "$out/test-disk.img.bmap"
echo "device image: the tests' copy, $out/test-disk.img"
