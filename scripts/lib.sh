# Shared by scripts/test and scripts/demo: packages, build, display.
# shellcheck shell=bash

KT7_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

KT7_PACKAGES=(
  cmake g++ clang libclang-rt-14-dev pkg-config make
  libboost-dev libpng-dev zlib1g-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libx11-dev libxrandr-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils x11-apps strace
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

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$KT7_ROOT" -B "$dir" -DKT7_WERROR=ON "${launcher[@]}" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$(nproc)"
}

display_works() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

KT7_XVFB_PID=

# Uses the display when it answers; otherwise starts Xvfb (800 × 480, the
# device's screen) on a free display number and exports DISPLAY.
ensure_display() {
  if display_works; then
    return 0
  fi
  local number
  for number in $(seq 90 140); do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
    # -noreset: by default the server resets whenever its last client leaves,
    # and drops a connection that arrives meanwhile; each test is a client.
    Xvfb ":$number" -screen 0 800x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    KT7_XVFB_PID=$!
    export DISPLAY=":$number"
    local tries
    for tries in $(seq 1 50); do
      display_works && return 0
      kill -0 "$KT7_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$KT7_XVFB_PID" 2>/dev/null
    KT7_XVFB_PID=
  done
  echo "no X display could be started" >&2
  return 1
}

stop_display() {
  if [ -n "$KT7_XVFB_PID" ]; then
    kill "$KT7_XVFB_PID" 2>/dev/null
    wait "$KT7_XVFB_PID" 2>/dev/null
    KT7_XVFB_PID=
  fi
}
