#!/bin/sh
# Runs a command as the unprivileged user "nobody" (65534, no groups) in a
# fresh temporary folder that user owns. Needs root; exits 77 (a skip)
# when run by anyone else or when setpriv is missing.
set -eu
[ "$(id -u)" = 0 ] || { echo "not root: already unprivileged"; exit 77; }
command -v setpriv >/dev/null 2>&1 || { echo "setpriv is missing"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmor-unprivileged-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chown 65534:65534 "$scratch"
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$scratch" TMPDIR="$scratch" "$@" || status=$?
exit $status
