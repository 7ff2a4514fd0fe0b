#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs every test: installs the packages, builds,
# starts a throw-away MariaDB on 127.0.0.1:3306 and runs the suite. Arguments go to ctest, e.g.
# scripts/test.sh -j4, or scripts/test.sh -R MySqlTest (the tests of the MariaDB layer); a filter
# that selects no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja ${QUORBEL_CMAKE_ARGS:-}
cmake --build build
scripts/mariadb.sh start
# The embedded Firebird engine keeps its lock files in a folder that every local Firebird user of
# the machine shares unless told otherwise: this run gets one of its own, so that it can neither
# stall nor be stalled by another run, another program or a Firebird server of the machine.
FIREBIRD_LOCK=$(mktemp -d "${TMPDIR:-/tmp}/quorbel-firebird-lock.XXXXXX")
export FIREBIRD_LOCK
trap 'rm -rf "$FIREBIRD_LOCK"' EXIT
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" --timeout 900 "$@"
