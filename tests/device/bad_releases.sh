#!/usr/bin/env bash
# The releases a fleet must survive, each repacked from the loader's package
# at a higher version and put in a signed apt repository of its own, as an
# update server would publish it (scripts/repository, the same key):
#
#   DIR/crash/       VERSION+upgrade2.crash  the loader dies at once (SIGSEGV)
#   DIR/nolib/       VERSION+upgrade3.nolib  the loader needs a library the
#                                            device does not have: it cannot start
#   DIR/hang/        VERSION+upgrade4.hang   the loader runs and never draws
#   DIR/next/        VERSION+upgrade5        the next good release: the same
#                                            loader, a higher version
#
#   tests/device/bad_releases.sh PACKAGE.deb DIR
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$KT7_ROOT"

deb=$(realpath "$1")
out=$2
install_packages patchelf
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
loader=usr/bin/kt7-loader
release=usr/share/kt7-loader/release

# release NAME SUFFIX CHANGE: the package with its loader changed by CHANGE
# (a function given the loader's path), at VERSION+SUFFIX, in DIR/NAME.
release() {
  local name=$1 suffix=$2 change=$3
  local tree
  tree=$(mktemp -d)
  dpkg-deb -R "$deb" "$tree"
  "$change" "$tree/$loader"
  echo "$version+$suffix" >"$tree/$release"
  sed -i "s/^Version: .*/Version: $version+$suffix/" "$tree/DEBIAN/control"
  # dpkg's record of the files' sums follows their new content.
  (cd "$tree" && for file in "$loader" "$release"; do
    sum=$(md5sum "$file" | cut -d' ' -f1)
    sed -i "s|^[0-9a-f]*  $file\$|$sum  $file|" DEBIAN/md5sums
  done)
  mkdir -p "$out/packages"
  local package=$out/packages/kt7-loader_${version}+${suffix}_$arch.deb
  dpkg-deb --root-owner-group -b "$tree" "$package" >/dev/null
  rm -rf "$tree" "${out:?}/$name"
  scripts/repository "$out/$name" "$package" >/dev/null
  rm -rf "$out/$name/conf" "$out/$name/db"
}

crashes() { printf '#!/bin/sh\nkill -SEGV $$\n' >"$1"; }
hangs() { printf '#!/bin/sh\nexec sleep 2147483647\n' >"$1"; }
# Built against a library that the device lacks, as a release built for a
# newer system would be: the dynamic loader refuses to start it.
needs_a_missing_library() { patchelf --add-needed libkt7-missing.so.1 "$1"; }
unchanged() { :; }

release crash upgrade2.crash crashes
release nolib upgrade3.nolib needs_a_missing_library
release hang upgrade4.hang hangs
release next upgrade5 unchanged
rm -rf "$out/packages"
