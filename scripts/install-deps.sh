#!/usr/bin/env bash
# Installs every Debian package Zelvano needs to build, test and run. Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ cmake pkg-config
  libgtest-dev libgmock-dev
  libace-dev zlib1g-dev libloki-dev libxml2-dev libcurl4-openssl-dev libsodium-dev
  libwxgtk3.2-dev wx3.2-i18n libgtk-3-dev fonts-wqy-microhei
  tango-icon-theme imagemagick
  xvfb xauth openbox libx11-dev libxtst-dev
  iproute2 openssl python3 python3-pyftpdlib time
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

needs_locale=false
# A locale with a decimal comma, so the tests can show that number texts ignore the user's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then needs_locale=true; fi

if [ ${#missing[@]} -eq 0 ] && [ "$needs_locale" = false ]; then exit 0; fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: installing needs root, and sudo is not installed." >&2
    [ ${#missing[@]} -gt 0 ] && echo "  Missing packages: ${missing[*]}" >&2
    [ "$needs_locale" = true ] && echo "  Missing locale: de_DE.UTF-8" >&2
    echo "  Run this script as root (for example: su -c '$0'), or install sudo as root first (apt-get install sudo) and add yourself to the sudo group." >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

# How long apt waits for a package lock that another process (an automatic update) holds.
lock_wait=600

# sudo drops the environment, so the setting goes through env on the command line.
apt_get() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

# apt-get update takes the package lists lock, for which apt may not wait: retry while it is held.
update_lists() {
  local deadline=$((SECONDS + lock_wait)) err status
  err=$(mktemp)
  while :; do
    status=0
    apt_get update -q 2>"$err" || status=$?
    cat "$err" >&2
    if [ $status -eq 0 ]; then break; fi
    if ! grep -q 'Could not get lock' "$err" || [ $SECONDS -ge $deadline ]; then
      rm -f "$err"
      return $status
    fi
    echo "install-deps.sh: another process holds the package lock; waiting for it..." >&2
    sleep 5
  done
  rm -f "$err"
}

if [ ${#missing[@]} -gt 0 ]; then
  update_lists
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$needs_locale" = true ]; then
  "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
