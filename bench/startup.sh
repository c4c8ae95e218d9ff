#!/usr/bin/env bash
# Start-up of the whole loader process against the plainest program doing the
# same work, measured side by side in one run:
#   - wall time of the road that ends with exit code 2 (nothing installed:
#     window, EGL, six pictures decoded and uploaded), median of N runs each,
#     the two programs alternating;
#   - peak memory (VmHWM) of the loader showing the chooser, against the
#     plain program's, once doing the start-up work only and once also
#     drawing the chooser's frame (drawing makes Mesa's llvmpipe compile its
#     shaders, which costs memory of its own);
#   - time to the first frame on a normal start (both applications installed,
#     support files present, a choice stored): from just before execve to the
#     end of the first eglSwapBuffers with the splash, and the peak memory at
#     that swap, against the plain program drawing the same splash; N runs,
#     the two programs alternating, the median of the per-run ratios and its
#     spread printed. first_frame_run takes both clock readings in the child
#     (before execve, and in a preloaded eglSwapBuffers that then ends the
#     process), so teardown and the runner's own scheduling do not count.
#     The floor program (window, EGL + OpenGL ES 1.1, one cleared frame: what
#     any program on this stack pays before its first frame) runs in the same
#     rotation, and the loader's time is given against it too; so does the
#     splash floor (the same with a 1024 × 1024 picture already in memory
#     uploaded and drawn stretched, as the loader's splash is: the least any
#     program showing that splash pays), which says how near the floor a
#     first frame with the splash can come at all;
#   - the breakdown of those first frames by phase: N more runs of the four
#     programs, alternating, with the shim recording the calls that bound each
#     phase (bench/startup/phase_marks.cpp); the median of each phase per
#     program, wall time and the presenting thread's processor time, then the
#     other threads' decoding. These runs are not the timed ones above: the
#     recording costs a little of its own.
# The machine's load average is printed before and after: the figures are
# only comparable between runs on an equally loaded machine.
# Usage: bench/startup.sh BUILD_DIR [RUNS]   (needs a working DISPLAY)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/startup/installed_device.sh"
script="$here/../resources/loader.rc"
loader="$build/kt7-loader"
minimal="$build/bench/minimal_start"
floor="$build/bench/floor_start"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"

# A standing connection for the whole run: a server that resets whenever its
# last client leaves would otherwise reset between any two runs, and each
# program would wait for the reset the one before it caused.
coproc HOLD { "$build/bench/hold_display"; }
read -r _ <&"${HOLD[0]}"

empty=$(mktemp -d)
device=$(mktemp -d)
installed=$(mktemp -d)
trap 'rm -rf "$empty" "$device" "$installed"' EXIT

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
  "minimal drawing nothing ${minimal_peak} kB, ratio $(ratio "$loader_peak" "$minimal_peak") (for scale: GL's" \
  "buffers for a drawn frame are most of the difference); minimal drawing the same chooser ${drawing_peak} kB," \
  "ratio $(ratio "$loader_peak" "$drawing_peak") (target <= 1.05)"

# Time to the first frame and peak memory on the splash, normal start.
run_first_frame="$build/bench/first_frame_run"
shim="$build/bench/libfirst_swap_shim.so"
make_installed_device "$installed"
first_frame_loader() { "$run_first_frame" "$shim" "$loader" --root "$installed"; }
first_frame_minimal() { "$run_first_frame" "$shim" "$minimal" "$script" --splash; }
first_frame_floor() { "$run_first_frame" "$shim" "$floor"; }
first_frame_splash_floor() { "$run_first_frame" "$shim" "$floor" --splash; }
# A first start copies the support files; warm-up runs leave the programs
# and the device in their steady state.
first_frame_loader >/dev/null
first_frame_minimal >/dev/null
first_frame_floor >/dev/null
first_frame_splash_floor >/dev/null
frames=$(mktemp)
for _ in $(seq 1 "$runs"); do
  echo "$(first_frame_loader) $(first_frame_minimal) $(first_frame_floor) $(first_frame_splash_floor)" >>"$frames"
done
# Columns: loader us, kB, processor us, presenting thread us; the same for
# minimal, then for the floor, then for the splash floor.
awk '
  function median(values, count,   sorted, i, j, swap) {
    for (i = 1; i <= count; ++i) sorted[i] = values[i]
    for (i = 2; i <= count; ++i)
      for (j = i; j > 1 && sorted[j - 1] > sorted[j]; --j) { swap = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = swap }
    return (count % 2) ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
  }
  function extreme(values, count, wantMax,   i, best) {
    best = values[1]
    for (i = 2; i <= count; ++i) if ((wantMax && values[i] > best) || (!wantMax && values[i] < best)) best = values[i]
    return best
  }
  {
    n++; lt[n] = $1 / 1000; lm[n] = $2; lc[n] = $3 / 1000; lg[n] = $4 / 1000
    mt[n] = $5 / 1000; mm[n] = $6; mc[n] = $7 / 1000; mg[n] = $8 / 1000
    r[n] = $1 / $5; m[n] = $2 / $6; c[n] = $3 / $7; g[n] = $4 / $8
    ft[n] = $9 / 1000; f[n] = $1 / $9
    st[n] = $13 / 1000; sf[n] = $13 / $9; ls[n] = $1 / $13
  }
  END {
    printf "time to the first frame, %d runs alternating: loader median %.1f ms (%.1f-%.1f), minimal median %.1f ms (%.1f-%.1f);", \
      n, median(lt, n), extreme(lt, n, 0), extreme(lt, n, 1), median(mt, n), extreme(mt, n, 0), extreme(mt, n, 1)
    printf " median ratio %.3f (spread %.3f-%.3f) (target <= 0.75)\n", median(r, n), extreme(r, n, 0), extreme(r, n, 1)
    printf "time to the first frame against the floor (window, EGL, one swap): floor median %.1f ms (%.1f-%.1f);", \
      median(ft, n), extreme(ft, n, 0), extreme(ft, n, 1)
    printf " loader / floor median ratio %.3f (spread %.3f-%.3f) (target <= 1.20)\n", median(f, n), extreme(f, n, 0), extreme(f, n, 1)
    printf "time to the first frame of the splash floor (the floor, one 1024 x 1024 picture in memory uploaded and drawn): median %.1f ms (%.1f-%.1f);", \
      median(st, n), extreme(st, n, 0), extreme(st, n, 1)
    printf " splash floor / floor median ratio %.3f (spread %.3f-%.3f): the least any first frame with the splash reaches against the floor;", \
      median(sf, n), extreme(sf, n, 0), extreme(sf, n, 1)
    printf " loader / splash floor %.3f (spread %.3f-%.3f)\n", median(ls, n), extreme(ls, n, 0), extreme(ls, n, 1)
    printf "processor time to the first frame: loader median %.1f ms, minimal %.1f ms, median ratio %.3f (spread %.3f-%.3f)\n", \
      median(lc, n), median(mc, n), median(c, n), extreme(c, n, 0), extreme(c, n, 1)
    printf "  of it on the presenting thread: loader median %.1f ms, minimal %.1f ms, median ratio %.3f (spread %.3f-%.3f)\n", \
      median(lg, n), median(mg, n), median(g, n), extreme(g, n, 0), extreme(g, n, 1)
    printf "peak memory on the splash: loader median %d kB, minimal drawing the same frame %d kB, median ratio %.3f (target <= 1.05)\n", \
      median(lm, n), median(mm, n), median(m, n)
  }' "$frames"
rm -f "$frames"

# The breakdown by phase, from runs of their own.
phases_loader=$(mktemp)
phases_minimal=$(mktemp)
phases_floor=$(mktemp)
phases_splash_floor=$(mktemp)
for _ in $(seq 1 "$runs"); do
  "$run_first_frame" --phases "$phases_loader" "$shim" "$loader" --root "$installed" >/dev/null
  "$run_first_frame" --phases "$phases_minimal" "$shim" "$minimal" "$script" --splash >/dev/null
  "$run_first_frame" --phases "$phases_floor" "$shim" "$floor" >/dev/null
  "$run_first_frame" --phases "$phases_splash_floor" "$shim" "$floor" --splash >/dev/null
done
echo "first frame by phase, median of $runs runs each (ms; wall / the presenting thread's processor time;"
echo "'other threads' rows: that thread's own wall / processor time, beside the presenting thread's):"
awk -F '\t' '
  function median(list,   count, values, i, j, swap) {
    count = split(list, values, " ")
    for (i = 2; i <= count; ++i)
      for (j = i; j > 1 && values[j - 1] + 0 > values[j] + 0; --j) { swap = values[j]; values[j] = values[j - 1]; values[j - 1] = swap }
    return (count % 2) ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
  }
  FNR == 1 { program++ }
  $1 == "run" { runs[program]++; next }
  $1 == "phase" {
    if (!($2 in seen)) { seen[$2] = 1; order[++labels] = $2 }
    key = program SUBSEP $2 SUBSEP runs[program]
    wall[key] += $3; cpu[key] += $4
  }
  END {
    printf "  %-62s %17s %17s %17s %17s\n", "phase", "loader", "minimal", "floor", "splash floor"
    for (l = 1; l <= labels; ++l) {
      line = sprintf("  %-62s", order[l])
      for (p = 1; p <= 4; ++p) {
        walls = ""; cpus = ""
        for (r = 1; r <= runs[p]; ++r) { key = p SUBSEP order[l] SUBSEP r; walls = walls " " (wall[key] + 0); cpus = cpus " " (cpu[key] + 0) }
        line = line sprintf(" %8.1f / %6.1f", median(walls) / 1000, median(cpus) / 1000)
      }
      print line
    }
  }' "$phases_loader" "$phases_minimal" "$phases_floor" "$phases_splash_floor"
rm -f "$phases_loader" "$phases_minimal" "$phases_floor" "$phases_splash_floor"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
