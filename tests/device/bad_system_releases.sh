#!/usr/bin/env bash
# The whole-system releases that the tests' device must give up or refuse,
# made from the tests' good next release (build_image.sh) by renaming and
# damaging it, each in a folder of its own that the release server serves:
#
#   bad_system_releases.sh NEXT KEY OUT
#
# NEXT is the next release's folder (VERSION.1), KEY its signing key. OUT gets
#   noroot     VERSION.2, whose entry names a root slot that is not there:
#              its initramfs finds no root (rootdelay=3, not the three
#              minutes it would wait otherwise) and boots again (panic=10),
#              until its tries are spent
#   panic      VERSION.5, whose first process ends at once (init=/bin/true,
#              as a system whose init cannot run): its kernel panics and
#              boots again (panic=10)
#   unsigned   VERSION.9, its manifest without SHA256SUMS.gpg
#   forged     VERSION.9, its manifest signed by a key the device does not know
#   mismatch   VERSION.9, its manifest with another hash for the root image
#   truncated  VERSION.9, its root image cut short after the manifest was
#              made and signed, as a download or an upload cut short leaves it
# (VERSION.3 and .4 are failing_system_releases.sh's.)
set -euo pipefail
next=$1 key=$2 out=$3
manifest=$(dirname "$0")/../../dist/image/release_manifest.sh
entry=$(echo "$next"/kt7_*.conf)
old=$(sed -n 's/^version //p' "$entry")
base=${old%.1}
rm -rf "$out"
mkdir -p "$out"

# as_version DIR VERSION: NEXT's files under VERSION's names (the large ones
# linked, not copied), its entry naming them.
as_version() {
  local dir=$1 version=$2 file
  mkdir -p "$dir"
  for file in "$next"/kt7_"$old".root.raw.xz "$next"/kt7_"$old".vmlinuz "$next"/kt7_"$old".initrd; do
    ln "$file" "$dir/kt7_$version${file#"$next/kt7_$old"}"
  done
  sed -e "s|kt7_${old//./\\.}\b|kt7_$version|g" -e "s|^title KT7 .*|title KT7 $version|" \
    -e "s|^version .*|version $version|" "$entry" >"$dir/kt7_$version.conf"
}

as_version "$out/noroot" "$base.2"
sed -i "/^options /s|root=PARTLABEL=[^ ]*|root=PARTLABEL=kt7_nowhere rootdelay=3|" "$out/noroot/kt7_$base.2.conf"
"$manifest" "$out/noroot" "$key"

as_version "$out/panic" "$base.5"
sed -i "/^options /s|$| init=/bin/true|" "$out/panic/kt7_$base.5.conf"
"$manifest" "$out/panic" "$key"

bad=$base.9
as_version "$out/unsigned" "$bad"
"$manifest" "$out/unsigned"

as_version "$out/forged" "$bad"
stranger=$(mktemp -d)
trap 'gpgconf --homedir "$stranger" --kill all; rm -rf "$stranger"' EXIT
gpg --homedir "$stranger" --batch --quiet --passphrase '' --quick-generate-key "Not the fleet <nobody@example.invalid>" \
  ed25519 sign never
gpg --homedir "$stranger" --batch --export-secret-keys >"$stranger/secret.gpg"
"$manifest" "$out/forged" "$stranger/secret.gpg"

as_version "$out/mismatch" "$bad"
"$manifest" "$out/mismatch"
# Another file's hash in the root image's place.
sed -i "s|^[0-9a-f]*\(  kt7_$bad.root.raw.xz\)$|$(sha256sum "$entry" | cut -d' ' -f1)\1|" "$out/mismatch/SHA256SUMS"
"$manifest" --sign-only "$out/mismatch" "$key"

as_version "$out/truncated" "$bad"
"$manifest" "$out/truncated" "$key"
image=$out/truncated/kt7_$bad.root.raw.xz
head -c $(($(stat -c %s "$image") / 2)) "$image" >"$image.part"
rm "$image"
mv "$image.part" "$image"
