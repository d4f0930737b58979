#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing need,
# and only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev libgl-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libssl-dev openssl ca-certificates
  libgmime-3.0-dev libidn2-dev
  libgtest-dev libgmock-dev
  dovecot-core dovecot-pop3d dovecot-imapd
  clang libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev file
  python3 python3-authres
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# The tests start Dovecot themselves, on a loopback port with their own
# configuration; they need only its programs. Installed from scratch, the
# package would start and enable the system-wide server, listening on the
# mail ports of every interface. So its units are masked first, and
# policy-rc.d refuses every service start during the install. A Dovecot
# that was there before is the user's and is left alone.
policy=/usr/sbin/policy-rc.d
own_policy=false
if ! installed dovecot-core; then
  if command -v systemctl >/dev/null 2>&1 && [ -d /etc/systemd/system ]; then
    # Works offline; on a machine without systemd running the links still
    # keep the units off should it ever boot with systemd.
    "${sudo[@]}" systemctl mask dovecot.service dovecot.socket >/dev/null 2>&1 ||
      for unit in dovecot.service dovecot.socket; do
        "${sudo[@]}" ln -sfn /dev/null "/etc/systemd/system/$unit"
      done
  fi
fi
# No Dovecot package installed now starts a server, nor restarts one that
# was there before (which would then serve the new protocol to the network).
if [ ! -e "$policy" ] && printf '%s\n' "${missing[@]}" | grep -q '^dovecot-'; then
  printf '#!/bin/sh\n# Kestrova install-deps.sh: no service starts during this install.\nexit 101\n' |
    "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  own_policy=true
fi
remove_policy() { if $own_policy; then "${sudo[@]}" rm -f "$policy"; fi; }
trap remove_policy EXIT

"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
