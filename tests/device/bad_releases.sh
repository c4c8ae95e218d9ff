#!/usr/bin/env bash
# The releases a fleet must survive, each repacked from the loader's package
# at a higher version and put in a signed apt repository of its own, as an
# update server would publish it (scripts/repository, the same key):
#
#   DIR/first-crash/ VERSION+upgrade1.first-crash  the same, taken while the
#                                            device's first release is on its first start
#   DIR/crash/       VERSION+upgrade2.crash  the loader dies at once (SIGSEGV)
#   DIR/nolib/       VERSION+upgrade3.nolib  the loader needs a library the
#                                            device does not have: it cannot start
#   DIR/hang/        VERSION+upgrade4.hang   the loader runs and never draws
#   DIR/late-crash/  VERSION+upgrade5.late-crash  the loader draws its splash and
#                                            dies of SIGSEGV seconds later
#   DIR/late-hang/   VERSION+upgrade6.late-hang   the loader draws its splash and
#                                            stops seconds later (SIGSTOP)
#   DIR/box/         VERSION+upgrade7.box    the loader finds no graphics driver
#                                            and shows an error box at every start
#   DIR/exit-0/      VERSION+upgrade7.exit0  the loader ends at once with 0,
#   DIR/exit-2/      VERSION+upgrade7.exit2  with 2 (nothing installed) though
#                                            both applications are there,
#   DIR/exit-64/     VERSION+upgrade7.exit64 with 64 (bad options): it no longer
#                                            takes the device's options
#   DIR/next/        VERSION+upgrade8        the next good release: a loader of
#                                            its own bytes (the same program with
#                                            bytes after its end), a higher version
#
#   tests/device/bad_releases.sh PACKAGE.deb SUITE DIR
#
# Each repository has the releases in SUITE, the device's Debian release.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$KT7_ROOT"

deb=$(realpath "$1")
suite=$2
out=$3
install_packages patchelf
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)

# release NAME SUFFIX [COMMAND...]: the package at VERSION+SUFFIX with its
# loader changed by COMMAND (tests/device/repack.sh), in DIR/NAME.
release() {
  local name=$1 suffix=$2
  shift 2
  local package=$out/packages/kt7-loader_${version}+${suffix}_$arch.deb
  tests/device/repack.sh "$deb" "$suffix" "$package" "$@"
  rm -rf "${out:?}/$name"
  scripts/repository "$out/$name" --suite "$suite" "$package" >/dev/null
  rm -rf "$out/$name/conf" "$out/$name/db"
}

crashes() { printf '#!/bin/sh\nkill -SEGV $$\n' >"$1"; }
# Ends at once with the code KT7_EXIT_CODE, as a loader does when it finds
# nothing to show or options it does not take.
ends_at_once() { printf '#!/bin/sh\nexit %d\n' "$KT7_EXIT_CODE" >"$1"; }
hangs() { printf '#!/bin/sh\nexec sleep 2147483647\n' >"$1"; }
# Built against a library that the device lacks, as a release built for a
# newer system would be: the dynamic loader refuses to start it.
needs_a_missing_library() { patchelf --add-needed libkt7-missing.so.1 "$1"; }
# The real loader moved to kt7-loader-real beside the file, which becomes a
# script that runs it after the line `before`.
wrap() {
  local before=$1 file=$2
  mv "$file" "$file-real"
  printf '#!/bin/sh\n%s\nexec /usr/bin/kt7-loader-real "$@"\n' "$before" >"$file"
  chmod 755 "$file"
}
# The loader gets SIGNAL 8 s after it has loaded its graphics driver: after
# its first frame (which follows within a second or two), in the splash's or
# the prompt's five seconds, before the application starts. $$ is the
# script's pid, which the exec gives to the loader. Mesa's driver is a
# *_dri.so in Debian 12 (Mesa 22), libgallium-VERSION.so in Debian 13
# (Mesa 25).
after_its_first_frame() {
  wrap "(while ! grep -qE '_dri[.]so|/libgallium-' /proc/\$\$/maps 2>/dev/null; do sleep 0.2; done; sleep 8; kill -$1 \$\$) &" "$2"
}
crashes_after_its_first_frame() { after_its_first_frame SEGV "$1"; }
hangs_after_its_first_frame() { after_its_first_frame STOP "$1"; }
# EGL finds no driver (libglvnd no vendor library: Debian 13's Mesa 25 no
# longer looks in LIBGL_DRIVERS_PATH for it): eglInitialize() fails, and the
# loader shows its box.
finds_no_graphics_driver() { wrap "export __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json" "$1"; }
# A loader that does the same but is another file: the release guard knows a
# loader by its bytes, and a release whose loader it has kept already needs
# no trial. Bytes after the end of an ELF file are never loaded.
another_build() { printf 'another build of the loader\n' >>"$1"; }
# repack.sh, a bash script, runs them.
export -f crashes ends_at_once hangs needs_a_missing_library another_build wrap after_its_first_frame \
  crashes_after_its_first_frame hangs_after_its_first_frame finds_no_graphics_driver

release first-crash upgrade1.first-crash crashes
release crash upgrade2.crash crashes
release nolib upgrade3.nolib needs_a_missing_library
release hang upgrade4.hang hangs
release late-crash upgrade5.late-crash crashes_after_its_first_frame
release late-hang upgrade6.late-hang hangs_after_its_first_frame
release box upgrade7.box finds_no_graphics_driver
for code in 0 2 64; do
  export KT7_EXIT_CODE=$code
  release exit-$code upgrade7.exit$code ends_at_once
done
release next upgrade8 another_build
rm -rf "$out/packages"
