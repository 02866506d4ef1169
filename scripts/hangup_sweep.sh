#!/usr/bin/env bash
# The full hang-up sweep: for every device kind (uart, fossil, bios, digiboard) and each of the
# good, failed-pie and mishap paths, a caller hangs up after every byte of the door's output
# (0 .. the path's length, STEP bytes apart) and the files are checked at each cut (the
# HangUpSweep test of test_module, with HANGUP_SWEEP set). Prints one figure line per kind and
# path and a total; exits non-zero when any cut failed.
#
#   scripts/hangup_sweep.sh [BUILD_DIR] [STEP] [JOBS]
#
# BUILD_DIR defaults to build-sweep (configured and built here when it does not exist yet),
# STEP to 1 (every byte), JOBS to 4 parallel sweeps. KINDS (environment) picks device kinds, e.g.
# KINDS="fossil bios" (default all four); FIRST (environment) is the first cut (default 0), so
# two runs with the same STEP and FIRST apart cover the bytes between each other's cuts.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-sweep}
step=${2:-1}
jobs=${3:-4}

if [ ! -x "$build/test_module" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOOR_WERROR=ON -DDOOR_BENCH=OFF
  cmake --build "$build" -j "$jobs" --target test_module sploshner hostgame
fi

out=$(mktemp -d /tmp/hangup-sweep-XXXXXX)
echo "logs in $out"

# The length of a path: the bytes a caller who never hangs up receives.
length() {
  HANGUP_SWEEP=1048576:1048576:1 "$build/test_module" --gtest_filter="Cuts/HangUpSweep.*/$1" |
    sed -n 's/^sweep .* received \([0-9]*\) .*/\1/p'
}

run() {
  local name=$1 last
  last=$(length "$name")
  [ -n "$last" ] || { echo "$name: no length" > "$out/$name.summary"; return; }
  local start=$SECONDS
  if HANGUP_SWEEP="${FIRST:-0}:$last:$step" "$build/test_module" --gtest_filter="Cuts/HangUpSweep.*/$name" \
      > "$out/$name.log" 2>&1; then
    result=passed
  else
    result=FAILED
  fi
  awk -v name="$name" -v result="$result" -v secs=$((SECONDS - start)) '
    /^sweep / { n++; ms = $NF + 0; if (ms > max) max = ms; sum += ms }
    END { printf "%-20s %s: %d cuts, gone within %d ms at most (mean %.0f ms), %d s\n",
                 name, result, n, max, n ? sum / n : 0, secs }' "$out/$name.log" > "$out/$name.summary"
}

names=()
for kind in ${KINDS:-uart fossil bios digiboard}; do
  for path in good failedpie mishap; do names+=("${kind}_$path"); done
done

for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run "$name" &
done
wait

failed=0
cuts=0
for name in "${names[@]}"; do
  cat "$out/$name.summary"
  grep -q FAILED "$out/$name.summary" && failed=1
  cuts=$((cuts + $(grep -c '^sweep ' "$out/$name.log" || true)))
done
echo "total: $cuts cuts, $( [ $failed = 0 ] && echo "0 failures" || echo "FAILURES (see $out)")"
exit $failed
