#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the player need, when missing.
# Sourced by test.sh and demo.sh.
PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          libbz2-dev libicu-dev libxml2-dev libxml2-utils libssl-dev libsqlite3-dev python3 openssl bzip2
          libcrypto++-dev desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin tzdata qt6-base-dev
          libreoffice-writer-nogui python3-uno)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
