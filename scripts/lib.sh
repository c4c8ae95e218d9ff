# Shared by scripts/test and scripts/demo: packages, build, display.
# shellcheck shell=bash

KT7_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

KT7_PACKAGES=(
  cmake g++ clang libclang-rt-14-dev pkg-config make
  libboost-dev libpng-dev zlib1g-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libx11-dev libxrandr-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils x11-apps openbox strace
  xinit xauth debhelper dpkg-dev lintian help2man systemd
)

log() { printf '\n== %s\n' "$*"; }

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

owns_display() {
  [ "$(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null)" = "$KT7_XVFB_PID" ] && kill -0 "$KT7_XVFB_PID" 2>/dev/null
}

stop_display() {
  if [ -n "$KT7_XVFB_PID" ]; then
    kill "$KT7_XVFB_PID" 2>/dev/null
    wait "$KT7_XVFB_PID" 2>/dev/null
    KT7_XVFB_PID=
  fi
}
