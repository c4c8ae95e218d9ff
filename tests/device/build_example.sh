#!/usr/bin/env bash
# The integrator's example device (dist/image/example/my-device.conf), built
# as the README builds it, with what the device in a box gives every
# integrator's description in place of the world's: QEMU's connector for the
# panel (Virtual-1, at the example's mode), as the fleet's source the
# updates disk's signed repository with its key, a package file of the
# integrator's own, and on Debian 13 the tests' release server and key for
# whole-system releases.
#
#   build_example.sh SUITE ARCH DEB FLEET_KEY RELEASE_KEY OUT
#
# OUT/kt7-device-ARCH.img is the disk to flash, read by the checks as built,
# with its release beside it (OUT/kt7-release-ARCH/, on Debian 13);
# OUT/test-disk.img the harness's copy, the same tree with its shell
# (harness_shell.sh) and the updates disk's mount.
set -euo pipefail
suite=$1 arch=$2 deb=$(realpath "$3") key=$(realpath "$4") release_key=$(realpath "$5") out=$6
here=$(cd "$(dirname "$0")" && pwd)
case $arch in
  amd64) console=ttyS0 ;;
  arm64) console=ttyAMA0 ;;
  *) echo "build_example.sh: no device image for $arch" >&2; exit 64 ;;
esac
mkdir -p "$out"
out=$(realpath "$out")
tree=$out/rootfs
rm -rf "$tree" "$tree.settings" "$out"/*.img "$out"/*.bmap "$out/tool" "$out"/kt7-release-*
releases=()
[ "$suite" = bookworm ] || releases=(--set "release_key=$release_key" --set fleet_releases=http://10.0.2.100)
# A package file of the integrator's own, which the example names only in a
# comment: one file, so that the checks find it installed.
mkdir -p "$out/tool/DEBIAN" "$out/tool/usr/share/kt7-example-tool"
printf 'Package: kt7-example-tool\nVersion: 1.0\nArchitecture: all\nSection: misc\nPriority: optional\nMaintainer: KT7 device tests <root@localhost>\nDescription: an integrator'"'"'s own package, for the example device\n' \
  >"$out/tool/DEBIAN/control"
echo "installed from the description's package file" >"$out/tool/usr/share/kt7-example-tool/README"
dpkg-deb --root-owner-group -b "$out/tool" "$out/kt7-example-tool_1.0_all.deb" >/dev/null
rm -rf "$out/tool"
"$here/../../scripts/image" "$here/../../dist/image/example/my-device.conf" "$out" --tree "$tree" \
  --set "suite=$suite" --set "arch=$arch" --set "loader_package=$deb" --set panel_connector=Virtual-1 \
  --set "package=$out/kt7-example-tool_1.0_all.deb" \
  --set fleet_repository=file:/srv/kt7-updates/repository --set "fleet_key=$key" "${releases[@]}"
"$here/harness_shell.sh" "$tree" "$console" >"$out/harness.log" 2>&1
install -d "$tree/srv/kt7-updates"
printf 'LABEL=kt7updates /srv/kt7-updates ext4 ro,nofail 0 0\n' >>"$tree/etc/fstab"
"$here/../../dist/image/disk.sh" "$tree" "$out/test-disk.img" "$tree.settings"
rm -rf "$tree" "$tree.settings" "$out/test-disk.img.bmap"
echo "device image: the example device's disk, $out/kt7-device-$arch.img, and the tests' copy, $out/test-disk.img"
