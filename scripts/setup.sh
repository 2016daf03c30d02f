#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test quarvel.
set -euo pipefail
packages=(build-essential cmake python3 libgtest-dev libgmock-dev ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav clang libclang-rt-14-dev valgrind qt6-base-dev libgl-dev xvfb xauth imagemagick xdotool openbox fonts-dejavu-core desktop-file-utils groff-base python3-yaml)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
