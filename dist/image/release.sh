#!/usr/bin/env bash
# A whole-system release: the system of one version as a folder of files
# that any web server serves, from which a device's systemd-sysupdate
# writes the system into its other root slot and its kernel, initramfs and
# boot entry onto the ESP.
#
#   release.sh TREE SETTINGS DIR [VERSION [ROOT_IMAGE]]
#
# TREE is a staged tree (device_system.sh layout's), SETTINGS the checked
# settings it was made with (description.py's lines). VERSION, by default
# the settings' image_version, is the version the release carries: a
# release of the next version may be made from the same tree. ROOT_IMAGE
# is the root slot's file system when it is made already (disk.sh keeps the
# disk's own: the release of the disk's version carries that very image);
# it is moved into the release. DIR gets
#
#   kt7_VERSION.root.raw.xz  the root slot's file system (root_image.sh)
#   kt7_VERSION.vmlinuz      the kernel, as the boot loader starts it
#   kt7_VERSION.initrd       the initramfs
#   kt7_VERSION.conf         the boot entry, naming the three above
#   SHA256SUMS               their hashes, which the device checks
#   SHA256SUMS.gpg           the hashes' detached signature, made with the
#                            settings' release_key; without one the release
#                            is unsigned, and a device takes it only once
#                            someone has signed SHA256SUMS so
#
# xz, not zstd: systemd-pull, which downloads the files, unpacks xz.
set -euo pipefail
tree=$1 settings=$2 dir=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=settings.sh
. "$here/settings.sh"
built=$(setting image_version)
version=${4:-$built} root_image=${5:-}
[ -n "$built" ] || { echo "release.sh: $settings names no image_version" >&2; exit 64; }
# The version names the slot and the entry: the description's rule.
python3 "$here/description.py" /dev/null --set "image_version=$version" >/dev/null

mkdir -p "$dir"
system=kt7_$version
rm -f "$dir"/kt7_*.root.raw.xz "$dir"/kt7_*.vmlinuz "$dir"/kt7_*.initrd "$dir"/kt7_*.conf "$dir"/SHA256SUMS*
if [ -n "$root_image" ]; then
  mv "$root_image" "$dir/$system.root.raw"
else
  "$here/root_image.sh" "$tree" "$version" "$dir/$system.root.raw"
fi
xz -T0 -3 "$dir/$system.root.raw"
esp=$tree/boot/efi
install -m 0644 "$esp/kt7/kt7_$built.vmlinuz" "$dir/$system.vmlinuz"
install -m 0644 "$esp/kt7/kt7_$built.initrd" "$dir/$system.initrd"
# The tree's own entry, for this version: its title, version, files and
# root slot.
sed -e "s|kt7_${built//./\\.}\b|$system|g" -e "s|^title KT7 .*|title KT7 $version|" -e "s|^version .*|version $version|" \
  "$esp/loader/entries/kt7_$built.conf" >"$dir/$system.conf"
"$here/release_manifest.sh" "$dir" "$(setting release_key)"
