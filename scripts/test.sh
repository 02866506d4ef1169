#!/usr/bin/env bash
# Installs what the build and the tests need (on Debian, as root or through sudo), builds the
# project four times and runs every test in each build:
#   release        the normal build, warnings as errors
#   sanitize       AddressSanitizer + UndefinedBehaviorSanitizer, the C++ library's assertions
#   unsigned-char  the normal build with -funsigned-char, as char is on ARM (a cheap native guard)
#   arm64          cross-built for 64-bit ARM (cmake/aarch64-linux-gnu.cmake), warnings as
#                  errors, every test run under qemu-user
# (the web console's browser tests among them, Debian's chromium driven through tests/browser
# after `npm ci` there), then plays one scripted show with the release and the arm64 builds and
# compares what they wrote (scripts/show_compare.sh), and runs each fuzzer briefly
# (scripts/fuzz.sh; FUZZ_SECONDS per target, default 15). DOOR_ARM64=0 leaves the arm64 stages
# out; DOOR_JOBS sets the build's and CTest's parallel jobs (default: every core).
#
# A build or a test run that fails does not stop the others: every stage runs, the last line
# gives the true count ("tests: N passed, M failed"), and the exit status is non-zero when any
# stage failed. Each stage's wall time is printed as it ends.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev libwslay-dev libssl-dev
          telnet tmux)
# The install and package test: cpack (file, dpkg-shlibdeps), dpkg-deb and man.
packages+=(file dpkg-dev man-db groff-base)
# The test of the order of fsync, rename and the directory's fsync watches the door with strace.
packages+=(strace)
# The web console's browser tests drive a headless chromium from node (tests/browser). A node
# that is already there (with its own npm) is kept; Debian's are installed only when missing.
packages+=(chromium)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
ensure_packages "${packages[@]}" || { echo "test.sh: could not install the packages" >&2; exit 1; }

passed=0
failed=0
broken=()

# The cross compiler, qemu-user and the arm64 builds of the libraries (Debian multiarch).
arm64=${DOOR_ARM64:-1}
if [ "$arm64" = 1 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # libwslay-dev is not multiarch (its :arm64 would replace the host's): the arm64 build links the
  # run-time library, with the host package's header.
  arm_packages=(g++-aarch64-linux-gnu qemu-user libvterm-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
                libssl-dev:arm64 libwslay1:arm64)
  if ! { dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64; } ||
     ! ensure_packages "${arm_packages[@]}"; then
    echo "== arm64: could not install the cross compiler, qemu-user and the arm64 libraries ==" >&2
    broken+=("arm64 packages")
    failed=$((failed + 1))
    arm64=0
  fi
fi

# The browser driver's one dependency, exactly as the lockfile pins it; no browser is
# downloaded (the tests use Debian's chromium). Without it the browser tests fail and say why.
echo "== browser tests: npm ci in tests/browser =="
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)'; then
  echo "== browser tests: node $(node --version) is older than 20, which playwright-core needs ==" >&2
  broken+=("browser driver")
  failed=$((failed + 1))
elif ! (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund); then
  echo "== browser tests: npm ci failed ==" >&2
  broken+=("browser driver")
  failed=$((failed + 1))
fi

jobs=${DOOR_JOBS:-$(nproc)}
built=()
variants=(release sanitize unsigned-char)
[ "$arm64" = 1 ] && variants+=(arm64)
for variant in "${variants[@]}"; do
  dir=build-ci-$variant
  started=$SECONDS
  case "$variant" in
    release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOOR_WERROR=ON) ;;
    sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DDOOR_WERROR=ON -DDOOR_SANITIZE=ON -DDOOR_BENCH=OFF) ;;
    unsigned-char)
      flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOOR_WERROR=ON -DDOOR_BENCH=OFF -DCMAKE_CXX_FLAGS=-funsigned-char) ;;
    arm64)
      flags=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DDOOR_WERROR=ON -DDOOR_BENCH=OFF) ;;
  esac
  if ! cmake -S . -B "$dir" "${flags[@]}" || ! cmake --build "$dir" -j "$jobs"; then
    echo "== $variant build FAILED: its tests count as one failure ==" >&2
    broken+=("$variant build")
    failed=$((failed + 1))
    continue
  fi
  built+=("$variant")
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
  echo "== $variant: built and tested in $((SECONDS - started)) s =="
done

if [ "$arm64" = 1 ]; then
  echo "== one show, release and arm64 builds compared =="
  # Only builds made in this run: a program left by an earlier one proves nothing.
  if [[ " ${built[*]} " == *" release "* && " ${built[*]} " == *" arm64 "* ]] &&
     bash scripts/show_compare.sh build-ci-release build-ci-arm64; then
    passed=$((passed + 1))
  else
    broken+=("arm64 show")
    failed=$((failed + 1))
  fi
fi

echo "== fuzzers =="
if ! bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"; then
  broken+=("fuzzers")
  failed=$((failed + 1))
fi
[ ${#broken[@]} -eq 0 ] || echo "failed stages: ${broken[*]}" >&2
echo "tests: $passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ]
