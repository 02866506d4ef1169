#!/usr/bin/env bash
# Installs what the build and the tests need (on Debian, as root or through sudo), builds the
# project twice (a normal build with warnings as errors, and an AddressSanitizer +
# UndefinedBehaviorSanitizer build) and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev telnet tmux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
for variant in release sanitize; do
  dir=build-ci-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOOR_WERROR=ON)
  [ "$variant" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DDOOR_WERROR=ON -DDOOR_SANITIZE=ON -DDOOR_BENCH=OFF)
  cmake -S . -B "$dir" "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $variant build =="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
