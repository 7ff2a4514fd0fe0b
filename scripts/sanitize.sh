#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and runs
# the whole suite under them. Passes only when every test passes and no process of the run
# (test programs, the executable they start, test discovery during the build) left a report.
#   QUORBEL_ASAN_BUILD   build folder (default build-asan)
# Extra arguments go to ctest, e.g. scripts/sanitize.sh -R IniTest
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${QUORBEL_ASAN_BUILD:-$root/build-asan}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
reports="$build/sanitizer-reports"

started=$(date +%s)

scripts/deps.sh

# AddressSanitizer's and LeakSanitizer's reports go to files rather than stderr: the executable
# under test is a child of the test programs, and a report it writes to its stderr could go by
# unnoticed. One file per process, named after the executable and its pid. GCC's separate
# UndefinedBehaviorSanitizer runtime ignores log_path and writes to stderr, which CTest keeps in
# its log: that log is searched too.
rm -rf "$reports"
mkdir -p "$reports"
log="log_path=$reports/report:log_exe_name=1"
# intercept_tls_get_addr=0: up to GCC 13 the runtime takes some dynamic TLS blocks of the
# dlopened libraries for those of glibc before 2.25, reads a bogus range from them and
# LeakSanitizer's tracer dies at exit ("Tracer caught signal 11"). No
# strict_string_checks: libxkbcommon-x11 legitimately strndup()s unterminated atom names.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0:$log"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:$log"

# The sanitizer runtimes must be first in the process; a preload from the environment would
# make every instrumented program refuse to start.
unset LD_PRELOAD

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORBEL_SANITIZE=ON ${QUORBEL_CMAKE_ARGS:-}
cmake --build "$build"
built=$(date +%s)

scripts/mariadb.sh start
# A lock folder of this run's own for the embedded Firebird engine (see scripts/test.sh).
FIREBIRD_LOCK=$(mktemp -d "${TMPDIR:-/tmp}/quorbel-firebird-lock.XXXXXX")
export FIREBIRD_LOCK
trap 'rm -rf "$FIREBIRD_LOCK"' EXIT

status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 1800 "$@" || status=$?
finished=$(date +%s)

shopt -s nullglob
found=("$reports"/report.*)
if [ "${#found[@]}" -gt 0 ]; then
  echo "sanitize.sh: ${#found[@]} process(es) left a sanitizer report:" >&2
  for f in "${found[@]}"; do
    echo "==== $f" >&2
    cat "$f" >&2
  done
  [ "$status" -ne 0 ] || status=1
fi
ctest_log="$build/Testing/Temporary/LastTest.log"
pattern='runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)'
if [ -f "$ctest_log" ] && grep -Eq "$pattern" "$ctest_log"; then
  echo "sanitize.sh: sanitizer reports in the test output ($ctest_log):" >&2
  grep -En -B2 -A25 "$pattern" "$ctest_log" >&2 || true
  [ "$status" -ne 0 ] || status=1
fi

echo "sanitize.sh: build $((built - started)) s, tests $((finished - built)) s, total $((finished - started)) s"
if [ "$status" -eq 0 ]; then
  echo "sanitize.sh: no sanitizer report"
fi
exit "$status"
