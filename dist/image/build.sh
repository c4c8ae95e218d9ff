#!/usr/bin/env bash
# The device image's recipe: a Debian system from Debian's packages alone,
# made a device's by the settings of one checked description
# (description.py's lines), laid out as the GPT disk to flash.
#
#   build.sh SETTINGS DEB SPLASH_DEB OUT [TREE]
#
# DEB and SPLASH_DEB are the loader's packages built for the description's
# suite and architecture. OUT gets kt7-device-ARCH.img and its block map,
# and root.ext4, the file system of the disk's first slot, for the release
# of the disk's version (release.sh).
# TREE, when given, keeps the staged tree the disk was laid out from, for an
# image derived from this one (the device in a box's), and TREE.settings the
# settings it was made with (disk.sh lays out a disk of the same layout from
# them); without it the tree is removed.
# 1. The base system, what an integrator starts a device from: a minimal
#    Debian of the suite with systemd, udev and a kernel. Cached as a
#    tarball under build/device/ARCH/SUITE/ (or $KT7_DEVICE_CACHE/ARCH/SUITE), keyed by the suite, its package list and
#    apt sources, so local runs build it once and the bases of two releases
#    do not replace each other.
# 2. On it, the loader's packages installed the way an integrator does it,
#    `apt-get install ./kt7-loader_…deb ./kt7-loader-splash_…deb`, without
#    recommended packages, so that the packages' own Depends are what is
#    tested (the boot splash brings Plymouth), the boot loader's EFI program
#    (systemd-boot-efi), and the description's packages; the system made a
#    device's (device_system.sh: the unit enabled, a read-only root, the
#    state partition, no login), with the description's settings and device
#    root; the boot splash's theme chosen with
#    `plymouth-set-default-theme -R`, which makes the initramfs with them.
# 3. The disk (disk.sh, genimage) and its block map for bmaptool.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

settings=$(realpath "$1") deb=$(realpath "$2") splash_deb=$(realpath "$3") out=$4 keep_tree=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=settings.sh
. "$here/settings.sh"
suite=$(setting suite) arch=$(setting arch)
mkdir -p "$out"
out=$(realpath "$out")
# The base system and the downloaded packages are kept under build/device/,
# or in $KT7_DEVICE_CACHE, a folder that outlives the checkout (CI's clean
# clones on one machine share it); each suite in a folder of its own.
cache=${KT7_DEVICE_CACHE:-$KT7_ROOT/build/device}/$arch/$suite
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
  amd64) kernel_package=linux-image-amd64 ;;
  arm64)
    kernel_package=linux-image-arm64
    initramfs_modules="virtio_pci virtio_blk ext4 crc32c_generic virtio_gpu"
    ;;
esac
base_packages=systemd-sysv,udev,$kernel_package
# The root read-only, with the options that fstab gave it where the disk
# had one root (the entry names its slot, root=, kt7.conf.in), then the
# README's recipe for a quiet boot into the splash; the panel's mode from
# the first mode set where the description names the panel, its preferred
# mode otherwise.
# panic=10: a kernel that panics, or an initramfs that finds no root, boots
# again after 10 s rather than waiting at a shell no one sees, so that the
# boot loader can count a new system's try and come back to the old one.
kernel_command_line="ro rootflags=noatime,errors=remount-ro panic=10 quiet splash loglevel=3 rd.udev.log_level=3 udev.log_level=3 systemd.show_status=false vt.global_cursor_default=0 plymouth.ignore-serial-consoles"
video=$(setting video)
[ -z "$video" ] || kernel_command_line+=" video=$video"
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
rm -rf "$rootfs" "$out/packages" "$out"/kt7-device-*.img "$out"/kt7-device-*.img.bmap
mkdir -p "$rootfs" "$out/packages"

# The package files to install, the loader's first, staged under names of
# their own (apt takes a file by its .deb), so that no name from the
# description reaches a hook's shell: the hooks get every value from the
# environment.
n=0
mapfile -t own_packages < <(settings_list package)
for package in "$deb" "$splash_deb" "${own_packages[@]}"; do
  n=$((n + 1))
  cp "$package" "$out/packages/$(printf '%02d' "$n").deb"
done
export KT7_IMAGE_SYSTEM=$here/device_system.sh KT7_IMAGE_SETTINGS=$settings KT7_IMAGE_PACKAGES=$out/packages
export KT7_IMAGE_HOSTNAME KT7_IMAGE_DEVICE_ROOT KT7_IMAGE_ARCH=$arch KT7_IMAGE_COMMAND_LINE=$kernel_command_line
export KT7_IMAGE_VERSION KT7_IMAGE_RELEASES KT7_IMAGE_RELEASE_KEY
KT7_IMAGE_VERSION=$(setting image_version) KT7_IMAGE_RELEASES=$(setting fleet_releases)
KT7_IMAGE_RELEASE_KEY=$(setting release_key)
# Whole-system updates where the suite has them (Debian 13): the updater
# (systemd-container's systemd-sysupdate, with gpg to check a release's
# signature) and the blessing of a kept trial boot (systemd-boot's
# systemd-bless-boot). The boot loader's own EFI program comes from
# systemd-boot-efi everywhere.
system_update_packages=
[ "$suite" = bookworm ] || system_update_packages="systemd-container systemd-boot gpg"
export KT7_IMAGE_SYSTEM_UPDATE_PACKAGES=$system_update_packages
KT7_IMAGE_HOSTNAME=$(setting hostname) KT7_IMAGE_DEVICE_ROOT=$(setting device_root)
# The packages the description names, from Debian's archive and from the
# fleet's repository where the build can reach it (a file: source is a
# path of the device's).
export KT7_IMAGE_INSTALL
KT7_IMAGE_INSTALL=$(settings_list install | tr '\n' ' ')
install_named=()
if [ -n "${KT7_IMAGE_INSTALL// /}" ]; then
  case $(setting fleet_repository) in
    http://* | https://*) install_named+=(--customize-hook='chroot "$1" apt-get update') ;;
  esac
  install_named+=(--customize-hook='chroot "$1" apt-get install --yes --no-install-recommends $KT7_IMAGE_INSTALL')
fi

echo "device image: installing $(basename "$deb") on the base system (log: $out/install.log)"
mmdebstrap --quiet --variant=custom --arch="$arch" \
  --aptopt='Acquire::Retries "3"' \
  --setup-hook="mmtarfilter '--path-exclude=/dev/*' < '$base' | tar -C \"\$1\" -x" \
  --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
  --setup-hook="sync-in '$apt_cache' /var/cache/apt/archives" \
  --customize-hook='cp -R "$KT7_IMAGE_PACKAGES" "$1/root/kt7-image"' \
  --customize-hook='chroot "$1" sh -c "apt-get install --yes --no-install-recommends /root/kt7-image/*.deb systemd-boot-efi $KT7_IMAGE_SYSTEM_UPDATE_PACKAGES"' \
  --customize-hook='rm -rf "$1/root/kt7-image"' \
  --customize-hook='"$KT7_IMAGE_SYSTEM" settings "$1" "$KT7_IMAGE_SETTINGS"' \
  "${install_named[@]}" \
  --customize-hook="sync-out /var/cache/apt/archives '$apt_cache'" \
  --customize-hook='chroot "$1" apt-get clean' \
  --customize-hook='"$KT7_IMAGE_SYSTEM" system "$1" "$KT7_IMAGE_HOSTNAME"' \
  --customize-hook='[ -z "$KT7_IMAGE_DEVICE_ROOT" ] || "$KT7_IMAGE_SYSTEM" device-root "$1" "$KT7_IMAGE_DEVICE_ROOT"' \
  --customize-hook='[ -z "$KT7_IMAGE_RELEASES" ] || "$KT7_IMAGE_SYSTEM" releases "$1" "$KT7_IMAGE_RELEASES" "$KT7_IMAGE_RELEASE_KEY"' \
  --customize-hook='chroot "$1" plymouth-set-default-theme -R kt7-loader' \
  --customize-hook='"$KT7_IMAGE_SYSTEM" layout "$1" "$KT7_IMAGE_ARCH" "$KT7_IMAGE_VERSION" "$KT7_IMAGE_COMMAND_LINE"' \
  "$suite" "$rootfs/" "${apt_sources[@]}" >"$out/install.log" 2>&1 ||
  { tail -40 "$out/install.log"; echo "device image: the install failed" >&2; exit 1; }
rm -rf "$out/packages"

disk=$out/kt7-device-$arch.img
echo "device image: the disk (genimage)"
"$here/disk.sh" "$rootfs" "$disk" "$settings" "$out/root.ext4"
echo "device image: $disk"
if [ -n "$keep_tree" ]; then
  rm -rf "$keep_tree"
  mkdir -p "$(dirname "$keep_tree")"
  mv "$rootfs" "$keep_tree"
  cp "$settings" "$keep_tree.settings"
else
  rm -rf "$rootfs"
fi
