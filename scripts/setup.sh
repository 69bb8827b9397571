#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the player need, when missing, and the
# pinned web build of the Flash player (Ruffle) that the player's Flash view runs.
# Sourced by test.sh and demo.sh.
PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          libbz2-dev libicu-dev libxml2-dev libxml2-utils libssl-dev libsqlite3-dev python3 openssl bzip2
          libcrypto++-dev desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin tzdata qt6-base-dev
          libreoffice-writer-nogui python3-uno qt6-webengine-dev util-linux liblzma-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm fetches the Flash player's web build; a node.js that carries its own npm is enough.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Ruffle's self-hosted web build, one pinned version checked against its published checksum, unpacked
# into .deps/ruffle/ of the source tree; the build copies it beside the player. Nothing is fetched
# when the right version is there, and nothing at run time.
RUFFLE_VERSION=0.6.0
RUFFLE_INTEGRITY='sha512-P2X1zDENBoiLt2ZjPcsUzaDxoR7fVF2e1U/bi7hbIAQEjkykxljSoG8AgbywHvlVVzL9Y5tIZMRqDwIm31jgPA=='
brv_fetch_ruffle() {
  local root dest work tarball sum
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  dest="$root/.deps/ruffle"
  if [ -f "$dest/.integrity" ] && [ "$(cat "$dest/.integrity")" = "$RUFFLE_INTEGRITY" ]; then return 0; fi
  work="$(mktemp -d)" || return 1
  if ! (cd "$work" && npm pack --silent "@ruffle-rs/ruffle@$RUFFLE_VERSION" >/dev/null); then
    echo "setup: cannot fetch @ruffle-rs/ruffle@$RUFFLE_VERSION" >&2; rm -rf "$work"; return 1
  fi
  tarball="$(ls "$work"/*.tgz)"
  sum="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [ "$sum" != "$RUFFLE_INTEGRITY" ]; then
    echo "setup: @ruffle-rs/ruffle@$RUFFLE_VERSION does not match its checksum" >&2; rm -rf "$work"; return 1
  fi
  rm -rf "$dest" && mkdir -p "$dest" && tar -xzf "$tarball" -C "$dest" --strip-components=1 --no-same-owner &&
    echo "$RUFFLE_INTEGRITY" > "$dest/.integrity"
  local rc=$?
  rm -rf "$work"
  return $rc
}
brv_fetch_ruffle
