#!/usr/bin/env bash
# Installs what the build and the tests need (on Debian, as root or through sudo), builds the
# project twice (a normal build with warnings as errors, and an AddressSanitizer +
# UndefinedBehaviorSanitizer build), runs every test in both, then runs each fuzzer briefly
# (scripts/fuzz.sh; FUZZ_SECONDS per target, default 15).
#
# A build or a test run that fails does not stop the others: every stage runs, the last line
# gives the true count ("tests: N passed, M failed"), and the exit status is non-zero when any
# stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev telnet tmux)
# The install and package test: cpack (file, dpkg-shlibdeps), dpkg-deb and man.
packages+=(file dpkg-dev man-db groff-base)
ensure_packages "${packages[@]}" || { echo "test.sh: could not install the packages" >&2; exit 1; }

jobs=$(nproc)
passed=0
failed=0
broken=()
for variant in release sanitize; do
  dir=build-ci-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOOR_WERROR=ON)
  [ "$variant" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DDOOR_WERROR=ON -DDOOR_SANITIZE=ON -DDOOR_BENCH=OFF)
  if ! cmake -S . -B "$dir" "${flags[@]}" || ! cmake --build "$dir" -j "$jobs"; then
    echo "== $variant build FAILED: its tests count as one failure ==" >&2
    broken+=("$variant build")
    failed=$((failed + 1))
    continue
  fi
  echo "== tests: $variant build =="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")
  bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$dir/ctest.log")
  if [ -z "$total" ] || [ -z "$bad" ]; then
    echo "== $variant tests: no summary from ctest ==" >&2
    broken+=("$variant tests")
    failed=$((failed + 1))
    continue
  fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || broken+=("$variant tests")
done

echo "== fuzzers =="
if ! bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"; then
  broken+=("fuzzers")
  failed=$((failed + 1))
fi
[ ${#broken[@]} -eq 0 ] || echo "failed stages: ${broken[*]}" >&2
echo "tests: $passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ]
