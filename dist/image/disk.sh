#!/usr/bin/env bash
# Lays out the device's GPT disk from a staged tree (device_system.sh
# layout's), with genimage (disk.cfg.in: mke2fs -d and mtools, no loop
# device, no mount), and writes its block map for bmaptool. The first root
# slot holds the system's file system as root_image.sh makes it, the one a
# release of the same version carries.
#
#   disk.sh TREE DISK SETTINGS [ROOT_IMAGE]
#
# ROOT_IMAGE, when given, keeps the first slot's file system beside the
# disk: the very image that the release of this version carries (two runs
# of mke2fs on one tree make different bytes: the copy's change times).
#
# SETTINGS are the description's checked settings (description.py's lines):
# the architecture and the partitions' sizes, as genimage takes them (256M,
# 2G), and the system's version, which names its root slot. The offsets
# follow from the sizes: 1 MiB for the partition table, the ESP, the two
# root slots, then the state partition.
set -euo pipefail
tree=$1 disk=$2 settings=$3 root_image=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=settings.sh
. "$here/settings.sh"
arch=$(setting arch) esp_size=$(setting esp_size) root_size=$(setting root_size) state_size=$(setting state_size)
version=$(setting image_version)
[ -n "$version" ] || { echo "disk.sh: $settings names no image_version" >&2; exit 64; }

case $arch in
  amd64) root_type=4f68bce3-e8cd-4db1-96e7-fbcaf984b709 ;;
  arm64) root_type=b921b045-1df0-41c3-af44-4c6f280d3fae ;;
  *) echo "disk.sh: no root partition type for $arch" >&2; exit 64 ;;
esac
mib() {
  case $1 in
    *G) echo $((${1%G} * 1024)) ;;
    *M) echo "${1%M}" ;;
    *) echo "disk.sh: not a size in M or G: $1" >&2; return 1 ;;
  esac
}
state_offset=$((1 + $(mib "$esp_size") + 2 * $(mib "$root_size")))M

out=$(cd "$(dirname "$disk")" && pwd)
name=$(basename "$disk")
work=$(mktemp -d "$out/genimage.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/input"
"$here/root_image.sh" "$tree" "$version" "$work/input/root.ext4"
sed -e "s|@DISK@|$name|" -e "s|@ESP_SIZE@|$esp_size|" -e "s|@ROOT_SIZE@|$root_size|" \
  -e "s|@STATE_SIZE@|$state_size|" -e "s|@STATE_OFFSET@|$state_offset|" -e "s|@ROOT_TYPE@|$root_type|" \
  -e "s|@VERSION@|$version|" \
  "$here/disk.cfg.in" >"$work/disk.cfg"
rm -f "$disk" "$disk.bmap"
genimage --rootpath "$tree" --tmppath "$work/tmp" --inputpath "$work/input" --outputpath "$work" \
  --config "$work/disk.cfg" >"$work/genimage.log" 2>&1 ||
  { tail -30 "$work/genimage.log"; echo "disk.sh: genimage failed" >&2; exit 1; }
mv "$work/$name" "$disk"
[ -z "$root_image" ] || mv "$work/input/root.ext4" "$root_image"
bmaptool create -o "$disk.bmap" "$disk"
