#!/usr/bin/env bash
# Builds the device's disk image from Debian's packages alone, and the
# tests' own copy of it:
#
#   build_image.sh [--suite SUITE] ARCH DEB SPLASH_DEB UPGRADE_DEB OUT
#
# SUITE is the Debian release of the device (trixie, Debian 13, by default;
# bookworm, Debian 12); DEB and SPLASH_DEB are the packages built for it
# (scripts/package --suite).
# 1. The base system, what an integrator starts a device from: a minimal
#    Debian of SUITE with systemd, udev and a kernel. Cached as a tarball
#    under OUT's parent, in a folder of the suite's own, keyed by the suite,
#    its package list and apt sources, so local runs build it once and the
#    bases of two releases do not replace each other.
# 2. On it, the loader's packages installed the way an integrator does it,
#    `apt-get install ./kt7-loader_…deb ./kt7-loader-splash_…deb`, without
#    recommended packages, so that the packages' own Depends are what is
#    tested (the boot splash brings Plymouth), and the boot loader's EFI
#    program (systemd-boot-efi); the system made a device's
#    (dist/image/device_system.sh: the unit enabled, a read-only root, the
#    state partition, no login); the boot splash's theme chosen with
#    `plymouth-set-default-theme -R`, which rebuilds the initramfs with it.
# 3. OUT/kt7-device-ARCH.img, the disk to flash, laid out by genimage
#    (dist/image/disk.cfg.in: GPT, ESP, root, state; mke2fs -d, mtools: no
#    loop device, no mount), and its block map for bmaptool.
# 4. OUT/test-disk.img, the tests' copy: the same tree with what the test
#    harness adds (prepare_device.sh: stand-in applications and support
#    files, a root shell on the virtio console, the unit's hold for the
#    power cuts, the upgrade package under /root, the serial line on the
#    kernel's command line, a direct-touch panel, and on the ESP an
#    initramfs made as an integrator's for a panel mounted turned right,
#    turned_initramfs.sh).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

suite=trixie
case ${1:-} in
  --suite) suite=${2:?--suite needs a Debian release}; shift 2 ;;
  --suite=*) suite=${1#--suite=}; shift ;;
esac
debian_release "$suite" >/dev/null || { echo "build_image.sh: no device image for the suite '$suite' (bookworm, trixie)" >&2; exit 64; }
arch=$1 deb=$(realpath "$2") splash_deb=$(realpath "$3") upgrade_deb=$(realpath "$4") out=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(realpath "$out")
# The base system and the downloaded packages are kept beside the image, or
# in $KT7_DEVICE_CACHE/ARCH, a folder that outlives the checkout (CI's
# clean clones on one machine share it); each suite in a folder of its own.
cache=$(dirname "$out")/$suite
[ -z "${KT7_DEVICE_CACHE:-}" ] || cache=$KT7_DEVICE_CACHE/$arch/$suite
mkdir -p "$cache"

# Debian's packages come from where this machine gets its own: its apt
# sources (one-line or deb822) with its release's suites renamed to SUITE's.
apt_sources_dir=$(mktemp -d)
trap 'rm -rf "$apt_sources_dir"' EXIT
suite_apt_sources "$suite" "$apt_sources_dir/sources" >"$apt_sources_dir/list"
mapfile -t apt_sources <"$apt_sources_dir/list"
# The initramfs: by default every driver Debian has (MODULES=most), which
# the kernel's postinst and later triggers build once each. Under qemu-user
# each build of that one runs modinfo on every module and takes about twenty
# minutes; the arm64 device's initramfs holds what mounts its root instead,
# as a device's own image would, and the panel's display driver, so that the
# panel gets its mode and the boot splash from the initramfs on (Plymouth's
# hook adds the display drivers itself under MODULES=most).
initramfs_modules=
case $arch in
  amd64) kernel_package=linux-image-amd64 console=ttyS0 ;;
  arm64)
    kernel_package=linux-image-arm64 console=ttyAMA0
    initramfs_modules="virtio_pci virtio_blk ext4 crc32c_generic virtio_gpu"
    ;;
  *) echo "build_image.sh: no device image for $arch" >&2; exit 64 ;;
esac
base_packages=systemd-sysv,udev,$kernel_package
# The root as the image's fstab names it, read-only, then the README's
# recipe for a quiet boot into the splash.
kernel_command_line="root=PARTLABEL=root-a ro quiet splash loglevel=3 rd.udev.log_level=3 udev.log_level=3 systemd.show_status=false vt.global_cursor_default=0 plymouth.ignore-serial-consoles video=Virtual-1:800x480"
key=$( {
  printf '%s\n' "$suite" "$arch" "$base_packages" ${initramfs_modules:+"$initramfs_modules"}
  [ ${#apt_sources[@]} -eq 0 ] || cat "${apt_sources[@]}"
} | sha256sum | cut -c1-12)
initramfs_hook=()
if [ -n "$initramfs_modules" ]; then
  # Before the kernel's package is installed, so that its first initramfs
  # is already the small one. Neither file belongs to a package.
  initramfs_hook=(--essential-hook="mkdir -p \"\$1/etc/initramfs-tools/conf.d\" \"\$1/usr/share/initramfs-tools/modules.d\" &&
    echo MODULES=list >\"\$1/etc/initramfs-tools/conf.d/kt7-device\" &&
    printf '%s\\n' $initramfs_modules >\"\$1/usr/share/initramfs-tools/modules.d/kt7-device\"")
fi
base=$cache/base-$key.tar

if [ ! -s "$base" ]; then
  echo "device image: base system of $suite ($base_packages) for $arch, cached as $base"
  rm -f "$cache"/base-*.tar
  mmdebstrap --quiet --variant=minbase --arch="$arch" --include="$base_packages" \
    --aptopt='Acquire::Retries "3"' \
    "${initramfs_hook[@]}" \
    --customize-hook='chroot "$1" apt-get clean' \
    "$suite" "${base%.tar}.part.tar" "${apt_sources[@]}"
  mv "${base%.tar}.part.tar" "$base"
fi

# Downloaded packages are kept between runs too, so that a new package of
# ours costs an install, not a download.
apt_cache=$cache/apt-archives
mkdir -p "$apt_cache"
rootfs=$out/rootfs
rm -rf "$rootfs" "$out"/*.img "$out"/*.bmap "$out"/vmlinuz "$out"/initrd.img "$out"/cmdline "$out"/touch-panel
mkdir -p "$rootfs"

echo "device image: installing $(basename "$deb") on the base system (log: $out/install.log)"
system=$here/../../dist/image/device_system.sh
mmdebstrap --quiet --variant=custom --arch="$arch" \
  --aptopt='Acquire::Retries "3"' \
  --setup-hook="mmtarfilter '--path-exclude=/dev/*' < '$base' | tar -C \"\$1\" -x" \
  --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"" \
  --setup-hook="sync-in '$apt_cache' /var/cache/apt/archives" \
  --customize-hook="copy-in '$deb' '$splash_deb' /root" \
  --customize-hook="chroot \"\$1\" apt-get install --yes --no-install-recommends /root/$(basename "$deb") /root/$(basename "$splash_deb") systemd-boot-efi" \
  --customize-hook="rm \"\$1/root/$(basename "$deb")\" \"\$1/root/$(basename "$splash_deb")\"" \
  --customize-hook="sync-out /var/cache/apt/archives '$apt_cache'" \
  --customize-hook="chroot \"\$1\" apt-get clean" \
  --customize-hook="'$system' system \"\$1\"" \
  --customize-hook="chroot \"\$1\" plymouth-set-default-theme -R kt7-loader" \
  --customize-hook="'$here/turned_initramfs.sh' \"\$1\" right '$out/initrd-right.img'" \
  --customize-hook="'$system' layout \"\$1\" '$arch' '$kernel_command_line'" \
  "$suite" "$rootfs/" "${apt_sources[@]}" >"$out/install.log" 2>&1 ||
  { tail -40 "$out/install.log"; echo "device image: the install failed" >&2; exit 1; }

case $arch in
  amd64) root_type=4f68bce3-e8cd-4db1-96e7-fbcaf984b709 ;;
  arm64) root_type=b921b045-1df0-41c3-af44-4c6f280d3fae ;;
esac
# disk_image NAME: the disk laid out from the tree as it is now.
disk_image() {
  local name=$1 work=$out/genimage
  rm -rf "$work" "$out/$name" "$out/$name.bmap"
  mkdir -p "$work/tmp" "$work/input"
  # 1 MiB for the partition table, 256 MiB ESP; root-a and the room for
  # root-b 2 GiB each; then the state partition.
  sed -e "s|@DISK@|$name|" -e "s|@ESP_SIZE@|256M|" -e "s|@ROOT_SIZE@|2G|" -e "s|@STATE_SIZE@|512M|" \
    -e "s|@STATE_OFFSET@|4353M|" -e "s|@ROOT_TYPE@|$root_type|" \
    "$here/../../dist/image/disk.cfg.in" >"$work/disk.cfg"
  genimage --rootpath "$rootfs" --tmppath "$work/tmp" --inputpath "$work/input" --outputpath "$work" \
    --config "$work/disk.cfg" >>"$out/genimage.log" 2>&1 ||
    { tail -30 "$out/genimage.log"; echo "device image: genimage failed" >&2; exit 1; }
  mv "$work/$name" "$out/$name"
  rm -rf "$work"
}

echo "device image: the disk (genimage, log: $out/genimage.log)"
: >"$out/genimage.log"
disk=kt7-device-$arch.img
disk_image "$disk"
bmaptool create -o "$out/$disk.bmap" "$out/$disk"
echo "device image: $out/$disk"

# The tests' copy: the same system with the harness's additions.
# The tests' direct-touch panel (touch_panel.c), a program for the device.
case $arch in
  amd64) compiler=gcc ;;
  arm64) compiler=aarch64-linux-gnu-gcc ;;
esac
"$compiler" -O2 -Wall -Wextra -Werror -static -o "$out/touch-panel" "$here/touch_panel.c"
"$here/prepare_device.sh" "$rootfs" "$upgrade_deb" "$console" "$out/initrd-right.img" "$out/touch-panel"
disk_image test-disk.img
rm -rf "$rootfs"
echo "device image: the tests' copy, $out/test-disk.img"
