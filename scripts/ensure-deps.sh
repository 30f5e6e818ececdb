#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# As root it installs what is missing; as another user it prints the one
# command to run and fails, so that nothing half-works later.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-serialport-dev
    # gravwedge: its configuration file, its web face, its journal
    libtomlplusplus-dev qt6-httpserver-dev qt6-websockets-dev libsqlite3-dev sqlite3
    # the journals' central database (libpq), and a throw-away server for its tests
    libpq-dev postgresql
    # the station page, tested in a real browser over WebDriver; a throw-away
    # certificate for the web face's TLS test
    chromium chromium-driver openssl
    clang libclang-rt-14-dev clang-format
    fonts-liberation
    socat
    # the Debian package and its checks (scripts/package.sh): manual pages,
    # dpkg-shlibdeps and file for CPack's dependencies, lintian, the menu
    # entry's and AppStream validators, systemd-analyze for the user units
    # (which opens their manual pages with man)
    scdoc dpkg-dev file lintian desktop-file-utils appstream systemd man-db
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "missing packages; run this once, then try again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
