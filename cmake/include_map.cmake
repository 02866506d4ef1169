# The include map: a unit may include only headers of its own room or of the rooms below it.
#
#   cmake -DROOT=<source tree> [-DSTAMP=<file>] -P cmake/include_map.cmake
#
# Scans every .h and .cpp of the rooms under ROOT and fails, naming the file, the line and both
# rooms, for each #include "room/..." of a room above the includer's, and for a file under
# platform/ in no room. Includes of anything outside the map (the standard library, gtest,
# tests/) are not its business. With STAMP, the
# file is touched when the tree is clean, so the build runs the check again only after a change.

cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/rooms.cmake)  # DOOR_ROOMS, bottom to top
set(ROOMS ${DOOR_ROOMS})


if(NOT ROOT)
  message(FATAL_ERROR "include map: ROOT (the source tree) is not set")
endif()

# The room of a path relative to ROOT, or "" when it is outside the map.
function(room_of path out)
  if(DEFINED ROOM_OF_${path})
    set(${out} ${ROOM_OF_${path}} PARENT_SCOPE)
    return()
  endif()
  foreach(room ${ROOMS})
    string(FIND "${path}" "${room}/" at)
    if(at EQUAL 0)
      set(${out} ${room} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(patterns)
foreach(room ${ROOMS})
  list(APPEND patterns ${ROOT}/${room}/*.h ${ROOT}/${room}/*.cpp)
endforeach()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${patterns})
list(SORT files)

set(faults)
# A directory of the platform that is no room would go unchecked: it needs its place in ROOMS.
file(GLOB_RECURSE platformFiles RELATIVE ${ROOT} ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp)
list(SORT platformFiles)
foreach(file ${platformFiles})
  room_of(${file} room)
  if(room STREQUAL "")
    list(APPEND faults "${file}: in no room of the map (give its directory a place in cmake/rooms.cmake)")
  endif()
endforeach()
foreach(file ${files})
  room_of(${file} room)
  list(FIND ROOMS ${room} level)
  # One list element per line: the characters a CMake list treats specially go first (a ';'
  # splits, an unbalanced '[' would join lines, a backslash escapes); no include line has them.
  file(READ ${ROOT}/${file} text)
  string(REGEX REPLACE "[][;\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    room_of(${target} other)
    if(other STREQUAL "")
      continue()
    endif()
    list(FIND ROOMS ${other} otherLevel)
    if(otherLevel GREATER level)
      list(APPEND faults "${file}:${n}: includes ${target}: room ${room} is below room ${other}")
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
