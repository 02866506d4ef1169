# The file map: docs/architecture.md's Files table names every file the tree tracks.
#
#   cmake -DROOT=<source tree> [-DGIT=<git>] -P cmake/file_map.cmake
#
# Reads the table under "## Files" and fails, naming each, for a tracked file no row matches and
# for a name in a row that matches no tracked file. Markdown documents need no row (the map is
# one of them); a row may still name one. A row's first cell holds one or more names, split by
# ", ": a name with a '/' is a path from the root, a name without one lies in the directory of
# the row's first name ("platform/host/line.*, line.h"); '*' stands for any characters but '/',
# and a name ending in '/' covers everything below that directory ("bench/", "tests/*/").

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "file map: ROOT (the source tree) is not set")
endif()
if(NOT GIT)
  set(GIT git)
endif()
set(doc docs/architecture.md)

execute_process(COMMAND ${GIT} -C ${ROOT} ls-files RESULT_VARIABLE rc OUTPUT_VARIABLE tracked
                ERROR_VARIABLE gitError)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "file map: git cannot list the tracked files of ${ROOT}: ${gitError}")
endif()
# One name a line (git quotes a name with unusual characters, which then matches no row); a ';'
# would split a list element.
string(REPLACE ";" "_" tracked "${tracked}")
string(REPLACE "\n" ";" tracked "${tracked}")

# The table's rows: the first cell of each line starting with '|' between "## Files" and the
# next heading of that level, after the header and the rule below it.
# One list element per line: the characters a CMake list treats specially go first (a ';'
# splits, an unbalanced '[' would join lines, a backslash escapes); no file's name has them.
file(READ ${ROOT}/${doc} text)
string(REGEX REPLACE "[][;\\]" "_" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(inTable FALSE)
set(names)
foreach(line IN LISTS lines)
  if(line MATCHES "^## ")
    set(inTable FALSE)
    if(line STREQUAL "## Files")
      set(inTable TRUE)
    endif()
    continue()
  endif()
  if(NOT inTable OR NOT line MATCHES "^\\| *([^|]*[^| ]) *\\|")
    continue()
  endif()
  set(cell "${CMAKE_MATCH_1}")
  if(cell STREQUAL "file" OR cell MATCHES "^-+$")
    continue()
  endif()
  string(REPLACE ", " ";" cellNames "${cell}")
  list(GET cellNames 0 first)
  string(REGEX REPLACE "/$" "" firstName "${first}")
  string(REGEX MATCH "^.*/" dir "${firstName}")
  foreach(name IN LISTS cellNames)
    if(NOT name MATCHES "/")
      set(name "${dir}${name}")
    endif()
    list(APPEND names "${name}")
  endforeach()
endforeach()
if(NOT names)
  message(FATAL_ERROR "file map: no rows under \"## Files\" in ${doc}")
endif()

# Each name as an anchored regular expression.
set(patterns)
foreach(name IN LISTS names)
  string(REGEX REPLACE "([][.+?^$(){}|\\\\])" "\\\\\\1" rx "${name}")
  string(REPLACE "*" "[^/]*" rx "${rx}")
  if(name MATCHES "/$")
    set(rx "^${rx}")
  else()
    set(rx "^${rx}$")
  endif()
  list(APPEND patterns "${rx}")
endforeach()

set(faults)
set(used)
foreach(file IN LISTS tracked)
  if(file STREQUAL "")
    continue()
  endif()
  set(found FALSE)
  set(i 0)
  foreach(rx IN LISTS patterns)
    if(file MATCHES "${rx}")
      set(found TRUE)
      list(APPEND used ${i})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  if(NOT found AND NOT file MATCHES "\\.md$")
    list(APPEND faults "${file}: tracked, and in no row")
  endif()
endforeach()
set(i 0)
foreach(name IN LISTS names)
  if(NOT i IN_LIST used)
    list(APPEND faults "${name}: a row's name that matches no tracked file")
  endif()
  math(EXPR i "${i} + 1")
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "file map: ${count} fault(s) in ${doc}'s Files table (a row for each "
                      "file; each name in a row a tracked file):\n  ${text}")
endif()
