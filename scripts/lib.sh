# Shared by scripts/test and scripts/demo: packages, build, display.
# shellcheck shell=bash

KT7_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

KT7_PACKAGES=(
  cmake g++ clang libclang-rt-14-dev pkg-config make
  libboost-dev libpng-dev zlib1g-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libx11-dev libxrandr-dev libxtst-dev libxss-dev libxext-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils x11-apps openbox strace python3
  xauth debhelper dpkg-dev lintian help2man systemd ccache
  # the device image's whole-system releases and their tests: signed,
  # ext4, xz-compressed
  gpg gpgv e2fsprogs xz-utils
)

# The test binaries are built with a precompiled header, which ccache caches
# only when told that the header's macros and time stamps may be trusted.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
# Another clone of the project on the same machine (CI's clean clones)
# compiles the same sources: paths inside the checkout are hashed relative
# to it, and the build folder's own path is left out of the hash, so the
# compilations of one clone serve the next. (Debug information then names
# the folder of the clone that compiled first.)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$KT7_ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

# device_packages ARCH: what the device in a box needs on this machine to
# build its image and boot it (scripts/device).
device_packages() {
  # genimage lays out the disk (mke2fs for the file systems, dosfstools and
  # mtools for the ESP), bmaptool writes its block map; the firmware boots it.
  local packages=(mmdebstrap e2fsprogs qemu-utils python3 dpkg-dev nbdkit genimage dosfstools mtools bmap-tools)
  case $1 in
    amd64) packages+=(qemu-system-x86 ovmf) ;;
    arm64) packages+=(qemu-system-arm qemu-efi-aarch64 qemu-user-static binfmt-support arch-test gcc-aarch64-linux-gnu) ;;
    *) return 1 ;;
  esac
  printf '%s\n' "${packages[@]}"
}

# Each step says when it began, in seconds since the script started: a slow
# run shows where its time went.
log() { printf '\n== [%d s] %s\n' "$SECONDS" "$*"; }

# Installs the Debian packages that are missing: apt-get as root, sudo otherwise.
install_packages() {
  local missing=()
  local package
  for package in "${KT7_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build PRESET [cmake options...]
# Configures one of CMakePresets.json's configurations (normal, asan, fuzz:
# warnings are errors in each) and builds it. Their build folders (build,
# build-asan, build-fuzz) name them too; any other name is a build folder of
# its own, configured like the normal preset.
configure_and_build() {
  local name=$1
  shift
  local preset=normal
  local dir=$name
  case $name in
    normal | build) dir=$KT7_ROOT/build ;;
    asan | build-asan) preset=asan dir=$KT7_ROOT/build-asan ;;
    fuzz | build-fuzz) preset=fuzz dir=$KT7_ROOT/build-fuzz ;;
  esac
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$KT7_ROOT" --preset "$preset" -B "$dir" "${launcher[@]}" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$(nproc)"
}

display_works() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

KT7_XVFB_PID=

# Uses the display when it answers; otherwise starts Xvfb at the device's
# screen size (see start_xvfb).
ensure_display() {
  display_works && return 0
  start_xvfb 800x480
}

# start_xvfb WIDTHxHEIGHT: starts Xvfb with a screen of that size on a free
# display number and exports DISPLAY. The numbers tried are 90 to 140, or
# those listed in KT7_DISPLAY_NUMBERS (for machines where displays are shared
# out among users).
start_xvfb() {
  local size=$1
  local number
  for number in ${KT7_DISPLAY_NUMBERS:-$(seq 90 140)}; do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
    # -noreset: by default the server resets whenever its last client leaves,
    # and drops a connection that arrives meanwhile; each test is a client.
    Xvfb ":$number" -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
    KT7_XVFB_PID=$!
    export DISPLAY=":$number"
    for _ in $(seq 1 50); do
      # The display is ours only when the lock names our server: another one
      # may have taken the number since it was found free.
      owns_display "$number" && display_works && return 0
      kill -0 "$KT7_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    # Under set -e: the server may have ended already.
    kill "$KT7_XVFB_PID" 2>/dev/null || true
    wait "$KT7_XVFB_PID" 2>/dev/null || true
    KT7_XVFB_PID=
  done
  echo "no X display could be started" >&2
  return 1
}

# start_test_displays COUNT FILE: COUNT more Xvfb servers at the device's
# screen size, besides the one of ensure_display, and FILE, ctest's list of
# resources that names all of them as "displays" with one slot each: tests
# that run side by side (ctest -j) each get a screen of their own
# (tests/support/AllottedDisplayMain.cpp). DISPLAY stays the first one's.
KT7_TEST_DISPLAY_PIDS=()
start_test_displays() {
  local count=$1 file=$2
  local first=$DISPLAY first_pid=$KT7_XVFB_PID
  local entries=() i=0
  # A display of this machine's own (":N"), such as the one ensure_display
  # started, is the first; another (a forwarded "host:N") is not handed out.
  if [[ $first =~ ^:[0-9]+$ ]]; then
    entries+=("{\"id\": \"x${first#:}\", \"slots\": 1}")
    i=1
  fi
  for (( ; i < count; i++)); do
    KT7_XVFB_PID=
    start_xvfb 800x480 || break
    KT7_TEST_DISPLAY_PIDS+=("$KT7_XVFB_PID")
    entries+=("{\"id\": \"x${DISPLAY#:}\", \"slots\": 1}")
  done
  export DISPLAY=$first
  KT7_XVFB_PID=$first_pid
  local IFS=,
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": [%s]}]}\n' "${entries[*]}" >"$file"
}

stop_test_displays() {
  local pid
  for pid in "${KT7_TEST_DISPLAY_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  KT7_TEST_DISPLAY_PIDS=()
}

owns_display() {
  [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock")" = "$KT7_XVFB_PID" ] && kill -0 "$KT7_XVFB_PID" 2>/dev/null
}

stop_display() {
  if [ -n "$KT7_XVFB_PID" ]; then
    kill "$KT7_XVFB_PID" 2>/dev/null
    wait "$KT7_XVFB_PID" 2>/dev/null
    KT7_XVFB_PID=
  fi
}

# ---- Other processors: cross builds for the handhelds' ARM processors, run
# on this machine under qemu-user.

# What a cross build of the loader and its tests needs of the target
# architecture, installed beside the host's own (multiarch): the libraries to
# link, and Mesa with its software renderers for the tests on Xvfb.
KT7_TARGET_PACKAGES=(
  libboost-dev libpng-dev zlib1g-dev pkg-config
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libx11-dev libxrandr-dev libxtst-dev libxss-dev libxext-dev
  libgtest-dev libgmock-dev
)

# The architectures that the scripts cross-build for.
is_cross_arch() {
  case $1 in
    arm64 | armhf) return 0 ;;
  esac
  return 1
}

# deb_host_value ARCH VARIABLE: dpkg-architecture's value for that host
# architecture (DEB_HOST_GNU_TYPE, DEB_HOST_GNU_CPU, ...).
deb_host_value() {
  dpkg-architecture -a "$1" -q "$2" 2>/dev/null
}

# install_target_packages ARCH: adds ARCH to dpkg's architectures when it is
# not there yet, and installs the cross compiler, qemu-user and the target's
# libraries (KT7_TARGET_PACKAGES) that are missing.
install_target_packages() {
  local arch=$1
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  local updated=
  if [ "$(dpkg --print-architecture)" != "$arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    log "adding the $arch architecture to dpkg"
    "${sudo[@]}" dpkg --add-architecture "$arch"
    "${sudo[@]}" apt-get update -qq
    updated=1
  fi
  local missing=()
  local package
  for package in "crossbuild-essential-$arch" qemu-user-static binfmt-support; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  for package in "${KT7_TARGET_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package:$arch" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package:$arch")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  [ -n "$updated" ] || "${sudo[@]}" apt-get update -qq
  # A Multi-Arch: same library is installed in the same version for every
  # architecture, so this may also update the host's copy.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# enable_emulation ARCH: makes the kernel run ARCH's programs through
# qemu-user-static (binfmt_misc), so that the tests, the loader and the
# programs it starts run as if they were native. The registration has the F
# flag: the kernel opens the emulator once, so it works in every mount
# namespace and chroot. Fails when ARCH's programs still do not run.
enable_emulation() {
  local arch=$1
  local cpu
  cpu=$(deb_host_value "$arch" DEB_HOST_GNU_CPU)
  local entry=/proc/sys/fs/binfmt_misc/qemu-$cpu
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if ! grep -qx enabled "$entry" 2>/dev/null; then
    "${sudo[@]}" update-binfmts --enable "qemu-$cpu"
  fi
  grep -qx enabled "$entry" && grep -q '^flags: .*F' "$entry" || {
    echo "qemu-$cpu is not registered with binfmt_misc (with the F flag): $entry" >&2
    return 1
  }
}

# configure_cross ARCH DIR [cmake options...]: the normal preset (loader,
# tests and benchmarks, warnings are errors) configured in DIR to be
# cross-compiled for ARCH, with the settings that debhelper's
# dh_auto_configure passes for a cross build.
configure_cross() {
  local arch=$1 dir=$2
  shift 2
  local gnu_type cpu processor
  gnu_type=$(deb_host_value "$arch" DEB_HOST_GNU_TYPE)
  cpu=$(deb_host_value "$arch" DEB_HOST_GNU_CPU)
  processor=$cpu
  [ "$cpu" = arm ] && processor=armv7l
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$KT7_ROOT" --preset normal -B "$dir" "${launcher[@]}" \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" \
    -DCMAKE_C_COMPILER="$gnu_type-gcc" -DCMAKE_CXX_COMPILER="$gnu_type-g++" \
    -DPKG_CONFIG_EXECUTABLE="/usr/bin/$gnu_type-pkg-config" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

# configure_and_build_cross ARCH [cmake options...]: the loader and its tests
# cross-compiled for ARCH in build-ARCH (configure_cross). No benchmarks:
# timings under an emulator say nothing about the device
# (bench/startup_cross.sh measures ratios only).
configure_and_build_cross() {
  local arch=$1
  shift
  local dir=$KT7_ROOT/build-$arch
  configure_cross "$arch" "$dir" -DKT7_BENCH=OFF "$@" || return 1
  cmake --build "$dir" -j "$(nproc)"
}

# ---- Debian releases: the packages built in a build root of each release
# that devices run (scripts/package --suite), beside the host's own build.

# The Debian releases that the packages are built for.
KT7_DEBIAN_SUITES=(bookworm trixie)

# debian_release SUITE: the release's number (12 for bookworm, 13 for
# trixie); fails for a suite that the packages are not built for.
debian_release() {
  case $1 in
    bookworm) echo 12 ;;
    trixie) echo 13 ;;
    *) return 1 ;;
  esac
}

# suite_apt_sources SUITE DIR: this machine's apt sources (one-line or
# deb822), written to DIR with the machine's own release replaced by SUITE,
# its -updates and -security suites likewise, and the files' paths printed
# one a line, for mmdebstrap. Debian's packages of every release come from
# where this machine gets its own. Fails when no source names the machine's
# release, so that SUITE's could not be taken from them.
suite_apt_sources() {
  local suite=$1 dir=$2
  local own source copy n=0 swapped=0
  own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  rm -rf "$dir"
  mkdir -p "$dir"
  for source in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$source" ] || continue
    n=$((n + 1))
    # mmdebstrap tells deb822 from one-line by the content; the name keeps
    # the original's, for whoever reads the build log.
    copy=$dir/$n-$(basename "$source")
    # A suite is a word of a deb822 Suites: field, or the word after the URI
    # (and the [options] before it) of a one-line entry; comments and the
    # other fields stay as they are.
    awk -v own="$own" -v suite="$suite" '
      function swap(word) {
        if (word == own) return suite
        if (index(word, own "-") == 1) return suite substr(word, length(own) + 1)
        return word
      }
      /^[ \t]*Suites:/ {
        line = "Suites:"
        for (i = 2; i <= NF; i++) line = line " " swap($i)
        print line
        next
      }
      /^[ \t]*deb(-src)?[ \t]/ {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
        $(i + 1) = swap($(i + 1))
        print
        next
      }
      { print }' "$source" >"$copy"
    cmp -s "$source" "$copy" || swapped=1
    printf '%s\n' "$copy"
  done
  if [ "$suite" != "$own" ] && [ "$swapped" -eq 0 ]; then
    echo "no apt source of this machine names its release '$own', to take '$suite' from" >&2
    return 1
  fi
}
