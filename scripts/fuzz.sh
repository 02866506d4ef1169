#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 20) on a copy of its seed corpus, after running its regression
# inputs (fuzz/regressions/<target>/) once each. A target with a dictionary (fuzz/dict/<target>.dict)
# gets it. Exits non-zero on the first crash, sanitizer report, broken invariant, leak or hang;
# the input that did it is left in build-fuzz/findings/, each target's output in
# build-fuzz/logs/<target>.log.
#
#   scripts/fuzz.sh [SECONDS]             every target, one after the other
#   FUZZ_JOBS=4 scripts/fuzz.sh 3600      four targets at a time (a long run)
#   FUZZ_TARGETS="input chat" scripts/fuzz.sh 60   only these targets
#
# Each target's line in the summary gives its executions, the edges covered and the corpus it
# ended with (units/bytes).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

seconds=${1:-20}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
jobs=${FUZZ_JOBS:-1}
case "$jobs" in
  ''|*[!0-9]*|0) echo "FUZZ_JOBS must be a positive number" >&2; exit 2 ;;
esac

packages=(cmake make clang libclang-rt-14-dev libvterm-dev pkg-config libwslay-dev libssl-dev)
ensure_packages "${packages[@]}"

build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

findings="$build/findings"
logs="$build/logs"
status="$build/status"
mkdir -p "$findings" "$logs"
rm -rf "$status"
mkdir -p "$status"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<< "$FUZZ_TARGETS"
else
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# One target: its regressions, then the fuzzer on a copy of the seeds. Writes ok or the reason to
# the status directory.
run_target() {
  local target=$1 work="$build/corpus-$1" log="$logs/$1.log"
  local dict=() regressions=()
  rm -rf "$work"
  mkdir -p "$work"
  cp "fuzz/corpus/$target/"* "$work"/
  [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="fuzz/dict/$target.dict")
  if [ -d "fuzz/regressions/$target" ]; then
    regressions=("fuzz/regressions/$target"/*)
  fi
  : > "$log"
  if [ ${#regressions[@]} -gt 0 ] && ! "$build/fuzz_$target" -runs=1 "${regressions[@]}" >> "$log" 2>&1; then
    echo "regression" > "$status/$target"
    return
  fi
  if "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${dict[@]}" \
       -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work" >> "$log" 2>&1; then
    echo ok > "$status/$target"
  else
    echo "finding" > "$status/$target"
  fi
}

summary() {
  local target=$1 log="$logs/$1.log"
  local execs cov corpus
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -o 'cov: [0-9]*' | grep -o '[0-9]*$' || true)
  corpus=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' | cut -d' ' -f2 || true)
  printf '%-12s %-10s executions %-10s cov %-6s corpus %s\n' "$target" "$(cat "$status/$target")" \
    "${execs:-?}" "${cov:-?}" "${corpus:-?}"
}

echo "== ${#targets[@]} fuzzers, ${seconds}s each, $jobs at a time =="
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz_$target" ]; then
    echo "no fuzzer for $target" >&2
    exit 2
  fi
  if [ "$jobs" -gt 1 ]; then
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_target "$target" &
  else
    run_target "$target"
    summary "$target"
  fi
done
wait
if [ "$jobs" -gt 1 ]; then
  for target in "${targets[@]}"; do summary "$target"; done
fi

failed=()
for target in "${targets[@]}"; do
  if [ "$(cat "$status/$target")" != ok ]; then
    failed+=("$target")
    echo "---- $target: $(cat "$status/$target") (last lines of $logs/$target.log) ----" >&2
    tail -40 "$logs/$target.log" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding"
