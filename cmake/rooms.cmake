# The rooms, bottom to top: a room may include, link and call only its own and the rooms below
# it (docs/architecture.md). A room is a directory; the platform's rooms are its subdirectories.
# The one place their order is written: the include map (cmake/include_map.cmake), the build's
# libraries (CMakeLists.txt) and the fuzzers' build (fuzz/CMakeLists.txt) all read it.
set(DOOR_ROOMS
    platform/host platform/machine platform/drivers platform/dos platform/runtime
    platform/sysop platform/web platform/boot
    port support comm door hostlink module programs)

# Platform rooms left out of `platform`, the library the layers above link: each is defined on
# its own and linked only where it is named (the web console: the door program and the
# platform's tests).
set(DOOR_ROOMS_APART platform/web)

# The top room is the door program itself, an executable rather than a layer's library.
set(DOOR_PROGRAM_ROOM programs)
