#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Safe to run again: it only installs what is
# missing. Runs apt through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates curl
  libcpp-httplib-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev sqlite3 zlib1g-dev
  libssl-dev openssl libcrypt-dev libzip-dev libpugixml-dev libxlsxwriter-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-openpyxl
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-connectivity-dev qt6-serialport-dev
  qt6-multimedia-dev qt6-svg-dev qcoro-qt6-dev libzint-dev libusb-1.0-0-dev libboost-dev
  fonts-dejavu-core xvfb xauth x11-apps imagemagick poppler-utils zbar-tools
  nodejs npm
  fonts-manrope fonts-hosny-amiri
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# nodejs/npm may come from elsewhere on a developer machine; only the commands matter.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -y
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
