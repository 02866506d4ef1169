# The include map: a unit may include only headers of its own room or of the rooms below it.
#
#   cmake -DROOT=<source tree> [-DSTAMP=<file>] -P cmake/include_map.cmake
#
# Scans every .h and .cpp of the rooms under ROOT and fails, naming the file, the line and the
# reason, for each of these:
#   - an #include of a room above the includer's (both rooms named);
#   - a '.' or '..' in an include's path: units include by the path from the project root, and
#     "../door/session.h" would reach any room unseen;
#   - a header of the project (a room's or tests/) in angle brackets, which the root include
#     directory would find just the same;
#   - a header under tests/: production code never includes the tests' fixtures;
#   - an include by a macro, whose header no line shows;
#   - a header in quotes that is no file beside the includer and no project path: the compiler
#     would go on to the system's directories;
#   - above the platform, a header in angle brackets that is not of the C++ standard library:
#     Linux (and every other library) is reached only through the platform;
#   - a file under platform/ in no room.
# With STAMP, the file is touched when the tree is clean, so the build runs the check again only
# after a change.

cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/rooms.cmake)  # DOOR_ROOMS, bottom to top
set(ROOMS ${DOOR_ROOMS})

# The C++ standard library's headers (C++23), the only ones in angle brackets above the platform.
set(STANDARD_HEADERS
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception execution expected filesystem flat_map
    flat_set format forward_list fstream functional future generator initializer_list iomanip ios
    iosfwd iostream istream iterator latch limits list locale map mdspan memory memory_resource
    mutex new numbers numeric optional ostream print queue random ranges ratio regex
    scoped_allocator semaphore set shared_mutex source_location span spanstream sstream stack
    stacktrace stdexcept stdfloat stop_token streambuf string string_view strstream syncstream
    system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility
    valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)

if(NOT ROOT)
  message(FATAL_ERROR "include map: ROOT (the source tree) is not set")
endif()

# The top directories of the project's headers: those of the rooms, and tests/.
set(projectDirs tests)
foreach(room ${ROOMS})
  string(REGEX REPLACE "/.*" "" top ${room})
  list(APPEND projectDirs ${top})
endforeach()
list(REMOVE_DUPLICATES projectDirs)

# The room of a path relative to ROOT, or "" when it is outside the map.
function(room_of path out)
  foreach(room ${ROOMS})
    string(FIND "${path}" "${room}/" at)
    if(at EQUAL 0)
      set(${out} ${room} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# One fault: its pieces joined.
function(fault)
  string(CONCAT text ${ARGV})
  set(faults ${faults} "${text}" PARENT_SCOPE)
endfunction()

# Whether a path relative to ROOT lies in the project's header directories.
function(in_project path out)
  string(REGEX REPLACE "/.*" "" top "${path}")
  if(path MATCHES "/" AND top IN_LIST projectDirs)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(patterns)
foreach(room ${ROOMS})
  list(APPEND patterns ${ROOT}/${room}/*.h ${ROOT}/${room}/*.cpp)
endforeach()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${patterns})
list(SORT files)

set(faults)
# A directory of the platform that is no room would go unchecked: it needs its place in the list.
file(GLOB_RECURSE platformFiles RELATIVE ${ROOT} ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp)
list(SORT platformFiles)
foreach(file ${platformFiles})
  room_of(${file} room)
  if(room STREQUAL "")
    fault("${file}: in no room of the map (give its directory a place in "
                       "cmake/rooms.cmake)")
  endif()
endforeach()
foreach(file ${files})
  room_of(${file} room)
  list(FIND ROOMS ${room} level)
  get_filename_component(dir ${file} DIRECTORY)
  set(abovePlatform TRUE)
  if(room MATCHES "^platform/")
    set(abovePlatform FALSE)
  endif()
  # One list element per line: the characters a CMake list treats specially go first (a ';'
  # splits, an unbalanced '[' would join lines, a backslash escapes); an include line with one
  # of them is no plain include and is refused as one by a macro.
  file(READ ${ROOT}/${file} text)
  string(REGEX REPLACE "[][;\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include(.*)$")
      continue()
    endif()
    string(STRIP "${CMAKE_MATCH_1}" operand)
    set(at "${file}:${n}: includes")
    if(operand MATCHES "^\"([^\"]+)\"")
      set(angle FALSE)
      set(target ${CMAKE_MATCH_1})
      set(shown ${target})
    elseif(operand MATCHES "^<([^>]+)>")
      set(angle TRUE)
      set(target ${CMAKE_MATCH_1})
      set(shown <${target}>)
    else()
      fault("${at} ${operand}: by a macro or a form the map cannot read; name the "
                         "header in quotes or angle brackets")
      continue()
    endif()
    if(target MATCHES "(^|/)\\.\\.?(/|$)")
      fault("${at} ${shown}: a '.' or '..' in the path; include by the path from the "
                         "project root")
      continue()
    endif()
    in_project("${target}" project)
    if(project AND angle)
      fault("${at} ${shown}: a header of the project in angle brackets; include it "
                         "in quotes")
      continue()
    endif()
    if(target MATCHES "^tests/")
      fault("${at} ${shown}: production code includes nothing under tests/")
      continue()
    endif()
    if(angle)
      if(abovePlatform AND NOT target IN_LIST STANDARD_HEADERS)
        fault("${at} ${shown}: room ${room} is above the platform and includes only "
                           "the C++ standard library (Linux calls stay in the platform)")
      endif()
      continue()
    endif()
    if(NOT project)
      # A header in quotes outside the project's directories is found beside the includer, or
      # else in the system's directories: the latter is a system header in disguise.
      if(NOT EXISTS ${ROOT}/${dir}/${target})
        fault("${at} ${shown}: no file beside it and no path of the project; a "
                           "system header goes in angle brackets")
      endif()
      continue()
    endif()
    room_of(${target} other)
    if(other STREQUAL "")
      continue()
    endif()
    list(FIND ROOMS ${other} otherLevel)
    if(otherLevel GREATER level)
      fault("${at} ${shown}: room ${room} is below room ${other}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "include map: ${count} fault(s); a room may include only its own and the "
                      "rooms below it (cmake/rooms.cmake has the order):\n  ${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
