#!/usr/bin/env bash
# The file system of a root slot: the system of one version, made from a
# staged tree (device_system.sh layout's) as the disk's first slot holds it
# and as a whole-system release carries it.
#
#   root_image.sh TREE VERSION IMAGE
#
# The ESP's files and the state partition's content are not the root's:
# their mount points stay, empty. /usr/lib/os-release names VERSION
# (IMAGE_VERSION=), so that a release made from the same tree for the next
# version is that version's system.
#
# The file system is sized to what it holds, with room for the loader's own
# updates in place (the release guard's packages, while the root is
# writable for dpkg's transaction), not to the slot: a whole-system update
# writes the whole image into the other slot, and every block it holds is
# a block written to the device's flash.
set -euo pipefail
tree=$1 version=$2 image=$3

work=$(mktemp -d "$(dirname "$image")/root-image.XXXXXX")
trap 'rm -rf "$work"' EXIT
staged=$work/root
cp -a "$tree" "$staged"
for mount_point in boot/efi var/lib/kt7-state; do
  find "$staged/$mount_point" -mindepth 1 -delete
done
release=$staged/usr/lib/os-release
sed -i '/^IMAGE_VERSION=/d' "$release"
echo "IMAGE_VERSION=$version" >>"$release"

# What the tree holds in 4 KiB blocks, a quarter more and 64 MiB for the
# loader's updates and the file system's own records; inodes for twice the
# files it holds.
used_kib=$(du -s -B1K --exclude=./lost+found "$staged" | cut -f1)
files=$(find "$staged" | wc -l)
size_mib=$(((used_kib * 5 / 4 / 1024) + 64))
rm -f "$image"
mke2fs -q -t ext4 -b 4096 -m 0 -N $((files * 2 + 4096)) -L kt7-root -d "$staged" "$image" "${size_mib}M" >/dev/null
