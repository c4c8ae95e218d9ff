#!/usr/bin/env bash
# The device's disk, as an integrator builds it, and the tests' own copy of
# it:
#
#   build_image.sh [--suite SUITE] ARCH DEB SPLASH_DEB UPGRADE_DEB RELEASE_KEY OUT
#
# SUITE is the Debian release of the device (trixie, Debian 13, by default;
# bookworm, Debian 12); DEB and SPLASH_DEB are the packages built for it
# (scripts/package --suite); RELEASE_KEY signs the tests' whole-system
# releases (an OpenPGP secret key).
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
# 3. On Debian 13, the whole-system releases the tests update to, made from
#    the tests' tree by the recipe's release.sh: OUT/releases/next, the next
#    version (VERSION.1), the bad ones made from it in OUT/releases/bad
#    (bad_system_releases.sh), and in OUT/releases/failing the ones that boot
#    but never get a loader's whole start (failing_system_releases.sh). The
#    tests' copy takes them from the release server
#    that the system-update checks run on the host (release_server.py,
#    reached as http://10.0.2.100 through QEMU's user network), and checks
#    them with RELEASE_KEY's public part. Its update timer is off: the
#    checks start each update, and no other check's boot may take one.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

suite=trixie
case ${1:-} in
  --suite) suite=${2:?--suite needs a Debian release}; shift 2 ;;
  --suite=*) suite=${1#--suite=}; shift ;;
esac
arch=$1 deb=$(realpath "$2") splash_deb=$(realpath "$3") upgrade_deb=$(realpath "$4") release_key=$(realpath "$5") out=$6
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
rm -rf "$tree" "$tree.settings" "$out"/*.img "$out"/*.bmap "$out"/initrd-right.img "$out"/touch-panel "$out/releases"
"$here/../../scripts/image" "$here/device.conf" "$out" --tree "$tree" --no-release \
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
device_system=$here/../../dist/image/device_system.sh
if [ "$suite" != bookworm ]; then
  "$device_system" releases "$tree" http://10.0.2.100 "$release_key"
  chroot "$tree" systemctl disable kt7-system-update.timer
  # The network of the system-update checks' machine, the only one with a
  # network card: an address from QEMU's user network.
  install -d "$tree/etc/systemd/network"
  printf '[Match]\nType=ether\n\n[Network]\nDHCP=ipv4\n' >"$tree/etc/systemd/network/80-kt7-test.network"
  chroot "$tree" systemctl enable systemd-networkd.service
  # networkd keeps nothing on a read-only root: its persistent storage
  # (/var/lib/systemd/network) would fail at every boot.
  chroot "$tree" systemctl mask systemd-networkd-persistent-storage.service
fi
"$here/../../dist/image/disk.sh" "$tree" "$out/test-disk.img" "$tree.settings"
if [ "$suite" != bookworm ]; then
  version=$(sed -n 's/^image_version=//p' "$tree.settings")
  cp "$tree.settings" "$out/releases.settings"
  echo "release_key=$release_key" >>"$out/releases.settings"
  echo "device image: the next whole-system release, $version.1"
  "$here/../../dist/image/release.sh" "$tree" "$out/releases.settings" "$out/releases/next" "$version.1"
  echo "device image: the failing whole-system releases, $version.3 and $version.4"
  "$here/failing_system_releases.sh" "$tree" "$out/releases.settings" "$out/releases/failing" "$version"
  rm "$out/releases.settings"
  "$here/bad_system_releases.sh" "$out/releases/next" "$release_key" "$out/releases/bad"
fi
rm -rf "$tree" "$tree.settings" "$out/test-disk.img.bmap"
echo "device image: the tests' copy, $out/test-disk.img"
