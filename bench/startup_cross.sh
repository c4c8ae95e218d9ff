#!/usr/bin/env bash
# bench/startup.sh for another processor: the loader and the bench's start-up
# programs cross-built for ARCH (in build-ARCH-bench) and run on this machine
# under qemu-user, Mesa's llvmpipe then compiling ARCH's code. Every program
# pays the emulator alike, so the ratios say how the loader's start-up
# compares with the plain programs' on that instruction set; the times say
# nothing of a device's.
# Usage: bench/startup_cross.sh ARCH [RUNS]   (needs a working DISPLAY)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
arch=${1:?usage: bench/startup_cross.sh ARCH [RUNS]}
runs=${2:-15}
is_cross_arch "$arch" || { echo "no cross build for '$arch' (arm64, armhf)" >&2; exit 64; }
# Google Benchmark only because the bench's folder finds it; the start-up
# programs do not link it.
KT7_TARGET_PACKAGES+=(libbenchmark-dev)
install_target_packages "$arch"
enable_emulation "$arch"

dir=$KT7_ROOT/build-$arch-bench
log "cross-building the start-up bench for $arch in $dir"
configure_cross "$arch" "$dir" -DKT7_TESTS=OFF
cmake --build "$dir" -j "$(nproc)" --target kt7-loader minimal_start floor_start first_frame_run first_swap_shim \
  hold_display

log "start-up bench, $arch under qemu-user"
"$KT7_ROOT/bench/startup.sh" "$dir" "$runs"
