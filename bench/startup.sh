#!/usr/bin/env bash
# Start-up of the whole loader process against the plainest program doing the
# same work, measured side by side in one run:
#   - wall time of the road that ends with exit code 2 (nothing installed:
#     window, EGL, six pictures decoded and uploaded), median of N runs each,
#     the two programs alternating;
#   - peak memory (VmHWM) of the loader showing the chooser, against the
#     plain program's, once doing the start-up work only and once also
#     drawing the chooser's frame (drawing makes Mesa's llvmpipe compile its
#     shaders, which costs memory of its own).
# Usage: bench/startup.sh BUILD_DIR [RUNS]   (needs a working DISPLAY)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
script="$here/../resources/loader.rc"
loader="$build/kt7-loader"
minimal="$build/bench/minimal_start"

empty=$(mktemp -d)
device=$(mktemp -d)
trap 'rm -rf "$empty" "$device"' EXIT

now_ns() { date +%s%N; }

time_ms() {  # runs the command, prints its wall time in ms; expects exit code $1
  local expected=$1; shift
  local start end status=0
  start=$(now_ns)
  "$@" >/dev/null 2>&1 || status=$?
  end=$(now_ns)
  if [ "$status" -ne "$expected" ]; then
    echo "unexpected exit code $status from $*" >&2
    exit 1
  fi
  echo $(( (end - start) / 1000000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

loader_times=()
minimal_times=()
# One warm-up run each, so that neither pays for cold caches.
time_ms 2 "$loader" --root "$empty" >/dev/null
time_ms 0 "$minimal" "$script" >/dev/null
for _ in $(seq 1 "$runs"); do
  loader_times+=("$(time_ms 2 "$loader" --root "$empty")")
  minimal_times+=("$(time_ms 0 "$minimal" "$script")")
done
loader_median=$(printf '%s\n' "${loader_times[@]}" | median)
minimal_median=$(printf '%s\n' "${minimal_times[@]}" | median)
echo "start-up wall time, median of $runs: loader ${loader_median} ms, minimal ${minimal_median} ms," \
  "ratio $(awk -v a="$loader_median" -v b="$minimal_median" 'BEGIN { printf "%.3f", a / b }') (target <= 1.10)"

# Peak memory: the loader on the chooser against the plain program at its end.
mkdir -p "$device/Mounted Volume/Release" "$device/Mounted Volume/Mirta"
cp /bin/true "$device/Mounted Volume/Release/QM.exe"
cp /bin/true "$device/Mounted Volume/Mirta/PLV.exe"
"$loader" --root "$device" -menu >/dev/null 2>&1 &
pid=$!
sleep 2
loader_peak=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
kill -TERM "$pid"
wait "$pid" || true
minimal_peak=$( { /usr/bin/time -f '%M' "$minimal" "$script" >/dev/null; } 2>&1 | tail -1)
drawing_peak=$( { /usr/bin/time -f '%M' "$minimal" "$script" --chooser >/dev/null; } 2>&1 | tail -1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "peak memory: loader on the chooser ${loader_peak} kB;" \
  "minimal (start-up work only) ${minimal_peak} kB, ratio $(ratio "$loader_peak" "$minimal_peak") (target <= 1.20);" \
  "minimal also drawing the chooser ${drawing_peak} kB, ratio $(ratio "$loader_peak" "$drawing_peak")"
