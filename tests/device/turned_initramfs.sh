#!/usr/bin/env bash
# An initramfs of the device's tree made as an integrator's for a panel
# mounted turned: KT7_DISPLAY_ROTATION set in /etc/default/kt7-loader while
# it is made (the boot splash's hook reads it), then the tree as it was.
# Run on the harness's copy of the tree, with /proc, /sys and /dev mounted
# in it (build_image.sh); the tree keeps nothing of it.
#
#   turned_initramfs.sh TREE ROTATION OUT
set -euo pipefail
tree=$1 rotation=$2 out=$3
settings=$tree/etc/default/kt7-loader
cp -p "$settings" "$tree/root/kt7-loader.default"
trap 'mv "$tree/root/kt7-loader.default" "$settings"; rm -f "$tree/root/initrd-turned.img"' EXIT
echo "KT7_DISPLAY_ROTATION=$rotation" >>"$settings"
version=$(basename "$(find "$tree/lib/modules" -mindepth 1 -maxdepth 1 | sort -V | tail -1)")
chroot "$tree" mkinitramfs -o /root/initrd-turned.img "$version"
cp "$tree/root/initrd-turned.img" "$out"
