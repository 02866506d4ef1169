#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 20) on a copy of its seed corpus. Exits non-zero on the first
# crash, sanitizer report, leak or hang; the input that did it is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

seconds=${1:-20}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

packages=(cmake make clang libclang-rt-14-dev)
ensure_packages "${packages[@]}"

build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

findings="$build/findings"
mkdir -p "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for dir in fuzz/corpus/*/; do
  target=$(basename "$dir")
  work="$build/corpus-$target"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$dir"* "$work"/
  echo "== fuzz_$target: ${seconds}s =="
  # The regression inputs run first, once each; then the fuzzer works on a copy of the seeds.
  if [ -d "fuzz/regressions/$target" ] && ls "fuzz/regressions/$target"/* >/dev/null 2>&1; then
    if ! "$build/fuzz_$target" -runs=1 "fuzz/regressions/$target"/*; then
      failed+=("$target (regression)")
      continue
    fi
  fi
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding"
