#!/usr/bin/env bash
# Builds a device image from Debian's packages alone:
#
#   build_image.sh ARCH DEB SPLASH_DEB UPGRADE_DEB OUT
#
# 1. The base system, what an integrator starts a device from: a minimal
#    Debian 12 with systemd, udev and a kernel. Cached as a tarball under
#    OUT's parent, keyed by its package list and apt sources, so local runs
#    build it once.
# 2. On it, the loader's packages installed the way an integrator does it,
#    `apt-get install ./kt7-loader_…deb ./kt7-loader-splash_…deb`, without
#    recommended packages, so that the packages' own Depends are what is
#    tested (the boot splash brings Plymouth); its theme chosen with
#    `plymouth-set-default-theme -R`, which rebuilds the initramfs with it;
#    stand-in applications and support files in the default device root;
#    the unit enabled.
# 3. An ext4 image of that tree made with `mke2fs -d` (no loop device, no
#    mount), and beside it for QEMU the kernel, the initrd and the kernel
#    command line: the root and the README's recipe ("Make a device image").
#
# The test harness's only addition to the device is a root shell on the
# virtio console (kt7-test-shell.service), through which the tests run
# their commands, and the upgrade package under /root.
set -euo pipefail

arch=$1 deb=$(realpath "$2") splash_deb=$(realpath "$3") upgrade_deb=$(realpath "$4") out=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(realpath "$out")
# The base system and the downloaded packages are kept beside the image, or
# in $KT7_DEVICE_CACHE/ARCH, a folder that outlives the checkout (CI's
# clean clones on one machine share it).
cache=$(dirname "$out")
if [ -n "${KT7_DEVICE_CACHE:-}" ]; then
  cache=$KT7_DEVICE_CACHE/$arch
  mkdir -p "$cache"
fi

# Debian's packages come from where this machine gets its own: its apt
# sources, handed to mmdebstrap as they are (one-line or deb822), or
# mmdebstrap's own default where the machine has none.
apt_sources=()
for source in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -s "$source" ]; then apt_sources+=("$source"); fi
done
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
  *) echo "build_image.sh: no device image for $arch" >&2; exit 64 ;;
esac
base_packages=systemd-sysv,udev,$kernel_package
# The root as the image's fstab names it (the first virtio disk), then the
# README's recipe for a quiet boot into the splash.
kernel_command_line="root=/dev/vda quiet splash loglevel=3 rd.udev.log_level=3 udev.log_level=3 systemd.show_status=false vt.global_cursor_default=0 plymouth.ignore-serial-consoles video=Virtual-1:800x480"
key=$( {
  printf '%s\n' "$arch" "$base_packages" ${initramfs_modules:+"$initramfs_modules"}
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
  echo "device image: base system ($base_packages) for $arch, cached as $base"
  rm -f "$cache"/base-*.tar
  mmdebstrap --quiet --variant=minbase --arch="$arch" --include="$base_packages" \
    --aptopt='Acquire::Retries "3"' \
    "${initramfs_hook[@]}" \
    --customize-hook='chroot "$1" apt-get clean' \
    bookworm "${base%.tar}.part.tar" "${apt_sources[@]}"
  mv "${base%.tar}.part.tar" "$base"
fi

# Downloaded packages are kept between runs too, so that a new package of
# ours costs an install, not a download.
apt_cache=$cache/apt-archives
mkdir -p "$apt_cache"
rootfs=$out/rootfs
rm -rf "$rootfs"
mkdir -p "$rootfs"

echo "device image: installing $(basename "$deb") on the base system (log: $out/install.log)"
mmdebstrap --quiet --variant=custom --arch="$arch" \
  --aptopt='Acquire::Retries "3"' \
  --setup-hook="mmtarfilter '--path-exclude=/dev/*' < '$base' | tar -C \"\$1\" -x" \
  --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"" \
  --setup-hook="sync-in '$apt_cache' /var/cache/apt/archives" \
  --customize-hook="copy-in '$deb' '$splash_deb' /root" \
  --customize-hook="chroot \"\$1\" apt-get install --yes --no-install-recommends /root/$(basename "$deb") /root/$(basename "$splash_deb")" \
  --customize-hook="rm \"\$1/root/$(basename "$deb")\" \"\$1/root/$(basename "$splash_deb")\"" \
  --customize-hook="chroot \"\$1\" plymouth-set-default-theme -R kt7-loader" \
  --customize-hook="sync-out /var/cache/apt/archives '$apt_cache'" \
  --customize-hook="chroot \"\$1\" apt-get clean" \
  --customize-hook="copy-in '$upgrade_deb' /root" \
  --customize-hook="'$here/prepare_device.sh' \"\$1\"" \
  bookworm "$rootfs/" "${apt_sources[@]}" >"$out/install.log" 2>&1 ||
  { tail -40 "$out/install.log"; echo "device image: the install failed" >&2; exit 1; }

kernel=$(find "$rootfs/boot" -maxdepth 1 -name 'vmlinuz-*' | sort | tail -1)
initrd=$(find "$rootfs/boot" -maxdepth 1 -name 'initrd.img-*' | sort | tail -1)
[ -n "$kernel" ] && [ -n "$initrd" ] || { echo "device image: no kernel or initrd in /boot" >&2; exit 1; }
cp "$kernel" "$out/vmlinuz"
cp "$initrd" "$out/initrd.img"
# The root and the README's recipe for a quiet boot into the splash, with
# the panel's mode (the emulated panel's connector is Virtual-1): all that
# another tool needs to boot the image. No console=, as on a device without
# a serial line; the harness adds its own serial line, and console=tty0
# after it so that the panel's terminal stays /dev/console.
echo "$kernel_command_line" >"$out/cmdline"

echo "device image: ext4 file system"
rm -f "$out/root.img"
mke2fs -q -t ext4 -L kt7root -d "$rootfs" "$out/root.img" 3G
rm -rf "$rootfs"
echo "device image: $out/root.img"
