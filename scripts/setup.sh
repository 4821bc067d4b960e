#!/usr/bin/env bash
# Installs the Debian packages Ledgerine needs and builds it into build/.
# Usage: scripts/setup.sh [build-folder [extra cmake arguments...]]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config python3
          qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev sqlite3
          fonts-noto-cjk fonts-dejavu-core)
packages+=(qt6-translations-l10n   # Qt's own texts (buttons, menus, file dialogs) in Chinese
          librsvg2-bin)          # the icon's rendered sizes
packages+=(qt6-charts-dev libqt6opengl6-dev)   # the report window's charts (their CMake files need OpenGL's)
packages+=(libquazip1-qt6-dev)   # the XLSX bills' zip archive
packages+=(libpq-dev                       # the server engine (store/postgres)
          postgresql postgresql-client     # the tests' private cluster (scripts/pg-cluster.sh)
          libqt6sql6-psql                  # the tests' own look at a server ledger
          openssl)                         # ledgerine-server's certificate
packages+=(qt6-httpserver-dev qt6-websockets-dev libqrencode-dev   # the phone page's server (its CMake files need WebSockets) and its QR code
          chromium chromium-driver python3-selenium)   # the page's test in a headless browser
scripts/need-packages.sh "${packages[@]}"

build="${1:-build}"
shift || true
# The CI build treats warnings as errors; a user's build only shows them.
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDGERINE_WERROR="$werror" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
