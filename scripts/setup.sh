#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, as root.
# Idempotent: quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libyaml-dev libsqlite3-dev nlohmann-json3-dev libicu-dev libfmt-dev libbrotli-dev
  libwebkit2gtk-4.1-dev libpulse-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth x11-utils dbus dbus-x11 at-spi2-core webkit2gtk-driver
  pulseaudio pulseaudio-utils espeak-ng sox ffmpeg brotli procps python3 fonts-noto-color-emoji
)
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end packages, reinstalled only when the lockfile changed.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.velmor-lock-stamp
  want=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: npm ci in ui/"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
fi
