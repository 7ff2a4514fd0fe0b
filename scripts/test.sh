#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs every test: installs the packages, builds,
# starts a throw-away MariaDB on 127.0.0.1:3306 and runs the suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja ${QUORBEL_CMAKE_ARGS:-}
cmake --build build
scripts/mariadb.sh start
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900 "$@"
