#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Does nothing when all of them are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-multimedia-dev
  libsqlite3-dev sqlite3 libpq-dev postgresql
  libgcrypt20-dev nettle-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libxml2-dev libexpat1-dev libpugixml-dev rsync
  clang libclang-rt-14-dev
  lua5.4 python3 python3-num2words python3-pil redis-server
  libgmime-3.0-dev liburing-dev dovecot-pop3d python3-aiosmtpd
  xvfb x11-utils xauth qt6-qpa-plugins fonts-liberation2 libqt6test6
  qt6-tools-dev libqt6opengl6-dev
  poppler-utils fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
