#!/usr/bin/env bash
# The loader's package at a later version, as a release of it would be:
# the version in its control file and in the release file the device reports,
# dpkg's sums of the files changed, and the loader changed by a command.
#
#   tests/device/repack.sh PACKAGE.deb SUFFIX OUT.deb [COMMAND...]
#
# OUT.deb is PACKAGE.deb at VERSION+SUFFIX; COMMAND, when given, is run with
# the loader's path in the unpacked tree as its last argument.
set -euo pipefail

deb=$(realpath "$1")
suffix=$2
out=$3
shift 3
loader=usr/bin/kt7-loader
release=usr/share/kt7-loader/release

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -R "$deb" "$tree"
version=$(sed -n 's/^Version: //p' "$tree/DEBIAN/control")
[ $# -eq 0 ] || "$@" "$tree/$loader"
echo "$version+$suffix" >"$tree/$release"
sed -i "s/^Version: .*/Version: $version+$suffix/" "$tree/DEBIAN/control"
# dpkg's record of the files' sums follows their new content.
(cd "$tree" && for file in "$loader" "$release"; do
  sum=$(md5sum "$file" | cut -d' ' -f1)
  sed -i "s|^[0-9a-f]*  $file\$|$sum  $file|" DEBIAN/md5sums
done)
mkdir -p "$(dirname "$out")"
dpkg-deb --root-owner-group -b "$tree" "$out" >/dev/null
