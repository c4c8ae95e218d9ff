#!/usr/bin/env bash
# The whole-system releases that boot on the tests' device but never get a
# loader's whole start, made by the recipe's release.sh from the tests' tree,
# changed for each release and put back after it:
#
#   failing_system_releases.sh TREE SETTINGS OUT BASE
#
# TREE and SETTINGS are the tests' tree and its release settings (with the
# tests' release_key), BASE the disk's version. OUT gets
#   nodisplay  BASE.3, whose X server finds no screen: its video drivers are
#              gone, as an Xorg update that lost its driver leaves it, so the
#              display never starts
#   noproof    BASE.4, on which display and loader run but the loader's proof
#              of its whole start never reaches the system: the runtime
#              folder it is published in is not made
# Each carries a trial deadline of its own (90 s and 240 s of uptime, where
# the system's is 600 s), so that a check waits one deadline of minutes: a
# timer drop-in in these releases' roots only. The noproof deadline leaves
# its loader the time to come up, so that it is given up for the proof.
set -euo pipefail
tree=$(realpath "$1") settings=$2 out=$3 base=$4
release=$(dirname "$0")/../../dist/image/release.sh
deadline_dir=$tree/etc/systemd/system/kt7-system-trial.timer.d
mkdir -p "$out"
put_back=$(mktemp -d "$out/put-back.XXXXXX")

# with_deadline SECONDS: the trial timer's drop-in in the tree.
with_deadline() {
  mkdir -p "$deadline_dir"
  printf '[Timer]\nOnBootSec=\nOnBootSec=%s\n' "$1" >"$deadline_dir/50-kt7-test-deadline.conf"
}

drivers=$tree/usr/lib/xorg/modules/drivers
[ -d "$drivers" ] || { echo "failing_system_releases.sh: no X drivers in $drivers" >&2; exit 1; }
mv "$drivers" "$put_back/drivers"
with_deadline 90
"$release" "$tree" "$settings" "$out/nodisplay" "$base.3"
mv "$put_back/drivers" "$drivers"

tmpfiles=$tree/etc/tmpfiles.d/kt7-device.conf
grep -q '^d /run/kt7-system ' "$tmpfiles" ||
  { echo "failing_system_releases.sh: $tmpfiles makes no /run/kt7-system" >&2; exit 1; }
cp -a "$tmpfiles" "$put_back/tmpfiles"
sed -i '/^d \/run\/kt7-system /d' "$tmpfiles"
with_deadline 240
"$release" "$tree" "$settings" "$out/noproof" "$base.4"
mv "$put_back/tmpfiles" "$tmpfiles"

rm -rf "$deadline_dir"
rmdir "$put_back"
