#!/usr/bin/env bash
# For throwaway machines only (scripts/test runs it where CI is set): installs
# the package system-wide, checks what it installed, runs the installed
# session as the user kt7 on Xvfb through one full road, then purges the
# package and checks that nothing of it is left.
#
#   installed_package_test.sh PACKAGE.deb DEMO_APP
#   installed_package_test.sh --installed DEMO_APP
#       the package as it is installed already (autopkgtest installs it:
#       debian/tests/)
set -uo pipefail
deb=
[ "$1" = --installed ] || deb=$(readlink -f "$1")
demo_app=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
unit=/lib/systemd/system/kt7-loader.service
display_unit=/lib/systemd/system/kt7-loader-display.service
blank_unit=/lib/systemd/system/kt7-loader-blank.service

if [ -n "$deb" ]; then
  version=$(dpkg-deb -f "$deb" Version)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$deb" ||
    { echo "FAIL: apt-get install $deb"; exit 1; }
else
  version=$(dpkg-query -W -f '${Version}' kt7-loader) || { echo "FAIL: kt7-loader is not installed"; exit 1; }
fi
mapfile -t package_files < <(dpkg-query -L kt7-loader | while read -r path; do [ -d "$path" ] || echo "$path"; done)

upstream=${version#*:}
upstream=${upstream%-*}
[ "$(kt7-loader --version)" = "kt7-loader $upstream" ] ||
  fail "kt7-loader --version says '$(kt7-loader --version)', the package is $version"
getent passwd kt7 | grep -q ':/var/lib/kt7-loader:' || fail "no user kt7 with the home /var/lib/kt7-loader"
[ "$(systemctl is-enabled kt7-loader.service 2>&1)" = disabled ] || fail "the unit is enabled by the package"
verify=$(systemd-analyze verify "$unit" "$display_unit" "$blank_unit" 2>&1)
[ -z "$verify" ] || fail "systemd-analyze verify $unit $display_unit $blank_unit: $verify"
for path in /usr/bin/kt7-loader /usr/libexec/kt7-loader/session /usr/libexec/kt7-loader/session-client \
  /usr/libexec/kt7-loader/display /usr/libexec/kt7-loader/backdrop /usr/libexec/kt7-loader/blank /usr/libexec/kt7-loader/splash-handover \
  /usr/libexec/kt7-loader/terminal-free /usr/libexec/kt7-loader/rotation.sh \
  /usr/share/kt7-loader/splash.png /etc/default/kt7-loader /usr/lib/sysusers.d/kt7-loader.conf \
  /usr/share/man/man1/kt7-loader.1.gz "$unit" "$display_unit" "$blank_unit"; do
  [ -e "$path" ] || fail "$path is not installed"
done
[ "$(stat -c %U /var/lib/kt7-loader/device 2>&1)" = kt7 ] || fail "the default device root is not kt7's"
grep -qx /etc/default/kt7-loader /var/lib/dpkg/info/kt7-loader.conffiles ||
  fail "/etc/default/kt7-loader is not a conffile"

"${sudo[@]}" "$here/../session/session_script_test.sh" --installed "$demo_app" || fail "the installed session"

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq kt7-loader || fail "apt-get purge kt7-loader"
dpkg-query -W -f='${Status}' kt7-loader 2>/dev/null | grep -q installed && fail "kt7-loader is still installed"
for path in "${package_files[@]}" /etc/default/kt7-loader /var/lib/kt7-loader /var/lib/kt7-loader-guard; do
  [ -e "$path" ] && fail "$path is left after the purge"
done
pgrep -u kt7 >/dev/null && fail "processes of kt7 still run"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installed package: all checks passed (the system user kt7 stays, as Debian keeps system users)"
