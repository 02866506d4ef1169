#!/usr/bin/env bash
# Installs what the build and the tests need (on Debian, as root or through sudo), builds the
# project twice (a normal build with warnings as errors, and an AddressSanitizer +
# UndefinedBehaviorSanitizer build), runs every test in both, then runs each fuzzer briefly
# (scripts/fuzz.sh; FUZZ_SECONDS per target, default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev telnet tmux)
# The install and package test: cpack (file, dpkg-shlibdeps), dpkg-deb and man.
packages+=(file dpkg-dev man-db groff-base)
ensure_packages "${packages[@]}"

jobs=$(nproc)
passed=0
failed=0
for variant in release sanitize; do
  dir=build-ci-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOOR_WERROR=ON)
  [ "$variant" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DDOOR_WERROR=ON -DDOOR_SANITIZE=ON -DDOOR_BENCH=OFF)
  cmake -S . -B "$dir" "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $variant build =="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")
  bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$dir/ctest.log")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done

echo "== fuzzers =="
bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
echo "tests: $passed passed, $failed failed"
