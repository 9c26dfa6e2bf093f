#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Idempotent: only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev libswresample-dev
  libsdl2-dev
  libgtest-dev
  xvfb xauth x11-utils
  ffmpeg
  gstreamer1.0-tools gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  gstreamer1.0-plugins-base-apps
  python3 procps
  dpkg-dev lintian man-db xdotool xclip
  clang libclang-rt-14-dev
  chromium
)
# Node.js and npm drive the browser tests; a Node.js from elsewhere that
# brings its own npm is fine.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
