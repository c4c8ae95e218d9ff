#!/usr/bin/env bash
# Instructions executed from execve to the end of the first eglSwapBuffers,
# counted by valgrind's callgrind (every thread, the libraries and the code
# llvmpipe compiles included), for the loader on a normal start, the minimal
# program drawing the same splash and the floor program. A measure beside the
# wall times of bench/startup.sh that a busy machine does not disturb; it
# says nothing of how much of the work runs in parallel.
# Usage: bench/startup_instructions.sh BUILD_DIR   (needs valgrind and a working DISPLAY)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/startup/installed_device.sh"
script="$here/../resources/loader.rc"
run_first_frame="$build/bench/first_frame_run"
shim="$build/bench/libfirst_swap_shim.so"

coproc HOLD { "$build/bench/hold_display"; }
read -r _ <&"${HOLD[0]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
installed="$work/device"
make_installed_device "$installed"
# The first start copies the support files; the counted one finds them current.
"$run_first_frame" "$shim" "$build/kt7-loader" --root "$installed" >/dev/null

count() {  # prints the instructions of the program run by first_frame_run
  local name=$1
  shift
  # Twice, the second counted: under valgrind llvmpipe compiles for another
  # processor than natively, so the first run fills Mesa's shader cache for
  # it (about 150 M instructions of LLVM), as the timed runs find it filled.
  local pass
  for pass in warm counted; do
    mkdir -p "$work/$name/$pass"
    valgrind --tool=callgrind --trace-children=yes --separate-threads=yes \
      --callgrind-out-file="$work/$name/$pass/out.%p" "$run_first_frame" "$shim" "$@" >/dev/null 2>&1
  done
  # One file per thread; the runner's own have the runner's command line.
  # Prints all the program's threads, then its first (the presenting) thread.
  local files
  files=$(grep -L '^cmd:.*first_frame_run' "$work/$name/counted"/out.*)
  # shellcheck disable=SC2086
  grep -h '^totals:' $files | awk '{ sum += $2 } END { printf "%d ", sum }'
  # shellcheck disable=SC2086
  grep -h '^totals:' $(printf '%s\n' $files | grep -- '-01$') | awk '{ print $2 }'
}

read -r loader loader_own <<<"$(count loader "$build/kt7-loader" --root "$installed")"
read -r minimal minimal_own <<<"$(count minimal "$build/bench/minimal_start" "$script" --splash)"
read -r floor floor_own <<<"$(count floor "$build/bench/floor_start")"
line() {
  awk -v what="$1" -v l="$2" -v m="$3" -v f="$4" 'BEGIN {
    printf "instructions to the first frame, %s: loader %.1f M, minimal %.1f M, floor %.1f M;", what, l / 1e6, m / 1e6, f / 1e6
    printf " loader / minimal %.3f, loader / floor %.3f\n", l / m, l / f
  }'
}
line "all threads" "$loader" "$minimal" "$floor"
line "the presenting thread" "$loader_own" "$minimal_own" "$floor_own"
