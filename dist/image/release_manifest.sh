#!/usr/bin/env bash
# The manifest of a release folder, which systemd-sysupdate reads first:
# SHA256SUMS, the hashes of the folder's kt7_* files, and SHA256SUMS.gpg,
# their detached signature, made with KEY where it is a secret key (a public
# one only goes onto the device: the folder is then signed where the key is).
#
#   release_manifest.sh DIR [KEY]
#   release_manifest.sh --sign-only DIR KEY
#                          signs the folder's SHA256SUMS as it is
#
# The key is used from a GnuPG home of the moment, never imported anywhere
# that outlives the call.
set -euo pipefail
hash=1
if [ "${1-}" = --sign-only ]; then hash=0; shift; fi
dir=$1 key=${2:-}
rm -f "$dir/SHA256SUMS.gpg"
if [ "$hash" = 1 ]; then
  (cd "$dir" && sha256sum kt7_* >SHA256SUMS.part && mv SHA256SUMS.part SHA256SUMS)
fi
[ -n "$key" ] || exit 0
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all; rm -rf "$home"' EXIT
gpg --homedir "$home" --batch --quiet --import "$key"
gpg --homedir "$home" --batch --list-secret-keys | grep -q '^sec' || exit 0
gpg --homedir "$home" --batch --yes --pinentry-mode error --detach-sign --output "$dir/SHA256SUMS.gpg" "$dir/SHA256SUMS"
