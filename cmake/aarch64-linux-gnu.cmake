# Cross build for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 on a 64-bit Debian-based system) on
# a Debian x86-64 machine, with the libraries of Debian's multiarch arm64 packages:
#
#   apt-get install g++-aarch64-linux-gnu qemu-user libvterm-dev:arm64 libgtest-dev:arm64 \
#       libgmock-dev:arm64 libssl-dev:arm64 libwslay1:arm64 libbenchmark-dev:arm64
#                                                        (after dpkg --add-architecture arm64)
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# (libbenchmark-dev:arm64 only for the benchmarks; -DDOOR_BENCH=OFF builds without.) wslay's
# header comes from the host's libwslay-dev, which is not multiarch (its arm64 package would
# replace the host's); the arm64 run-time library libwslay1:arm64 is what the build links. CTest runs
# the test programs through qemu-user (CMAKE_CROSSCOMPILING_EMULATOR); the programs the tests
# start themselves are reached through the build's emulated/ scripts (CMakeLists.txt), which
# also serve bench/idle_process.py as a build directory. binfmt_misc is not needed. A Debian
# package made with cpack says arm64. The sanitizer build (DOOR_SANITIZE) does not run under
# qemu-user: LeakSanitizer stops at its start (with ASAN_OPTIONS=detect_leaks=0 and the cross
# compiler's libasan, qemu-aarch64 -L /usr/aarch64-linux-gnu, a small program runs; the suite
# has not been tried that way).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 libraries live beside the host's under /usr (multiarch): search there for
# libraries, headers and packages, never for programs (those must run on the build machine).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The arm64 loader and libraries come from the multiarch packages (/lib/ld-linux-aarch64.so.1),
# or else from the cross compiler's own copy.
find_program(DOOR_QEMU_AARCH64 qemu-aarch64 qemu-aarch64-static)
if(DOOR_QEMU_AARCH64)
  if(EXISTS /lib/ld-linux-aarch64.so.1)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DOOR_QEMU_AARCH64})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DOOR_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
  endif()
endif()
