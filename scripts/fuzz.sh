#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one for the given number
# of seconds (default 30) on a copy of its seed corpus in fuzz/corpus/<target>. Exits non-zero
# when a target finds a crash, a memory error, undefined behaviour or a broken invariant; the
# input that did it is left in build-fuzz/fuzz-run/<target>/ (run the target on that file to
# see it again).
#   scripts/fuzz.sh [seconds]
#   QUORBEL_FUZZ_BUILD   build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;; esac
build=${QUORBEL_FUZZ_BUILD:-$root/build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
targets=(fuzz_ini fuzz_prazo fuzz_utf8)

# Debian's clang and libclang-rt-14-dev (libFuzzer, clang's sanitizer runtimes) come with the rest.
scripts/deps.sh

# The whole tree configures with clang; only the fuzz targets are built.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORBEL_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$build" --target "${targets[@]}"

unset LD_PRELOAD
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
summary=()
for t in "${targets[@]}"; do
  work="$build/fuzz-run/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp -R fuzz/corpus/"$t"/. "$work/corpus/"
  echo "fuzz.sh: $t for $seconds s"
  # Room for a value past the INI reader's 2,047-character cut; a number needs few bytes.
  case "$t" in
    fuzz_ini) max_len=8192 ;;
    fuzz_prazo) max_len=64 ;;
    *) max_len=1024 ;;
  esac
  rc=0
  # An input that takes seconds is a hang (-timeout). Scratch files go beside the run, where a
  # crash leaves them.
  TMPDIR="$work" "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1 || true)
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "fuzz.sh: $t FAILED (exit $rc); end of $work/log:" >&2
    tail -n 60 "$work/log" >&2
    ls -l "$work/findings" >&2
    summary+=("$t: FAILED after ${runs:-?} runs, input in $work/findings/")
  else
    summary+=("$t: ${runs:-?} runs, ${speed:-?} exec/s, ${cov:-cov: ?}, corpus $(ls "$work/corpus" | wc -l) inputs")
  fi
done

printf 'fuzz.sh: %s\n' "${summary[@]}"
exit "$status"
