#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need,
# and only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev libgl-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libssl-dev openssl ca-certificates
  libgmime-3.0-dev
  libgtest-dev libgmock-dev
  dovecot-core dovecot-pop3d
  clang libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev file
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# The system's own dovecot service is not ours to start; policy-rc.d keeps
# the package scripts from trying where there is no init system.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
