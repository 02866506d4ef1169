# The file map on fixture trees: each case is a git tree of a few tracked files and a Files table,
# and the check must pass on it or name exactly the faults expected.
#
#   cmake -DCHECK=cmake/file_map.cmake -DGIT=<git> -DWORK=<scratch dir> -P tests/file_map_test.cmake

# tracked files (space-separated) | the table's rows' first cells ('&' between rows) | "ok" or
# the faults the message must name ('&' between them): a file "in no row", a name that "matches
# no tracked file"
set(cases
    # Every form of a name: a path, a '*' in it, a second name beside the first, a directory.
    "a/x.cpp a/x.h a/y.h b/c/d.txt top.txt|a/x.*, y.h&b/&top.txt|ok"
    "s/one.py s/two.py|s/one.py, s/two.py|ok"
    "t/p/a.cpp t/q/b.h|t/*/|ok"
    # A file no row names.
    "a/x.cpp a/z.cpp|a/x.*|a/z.cpp: tracked, and in no row"
    "t/p/a.cpp t/c.cpp|t/*/|t/c.cpp: tracked, and in no row"
    "a/x.cpp a/b/x.cpp|a/*.cpp|a/b/x.cpp: tracked, and in no row"
    "a/x.h y.h|a/x.h, y.h|y.h: tracked, and in no row&a/y.h: a row's name that matches no tracked file"
    "a/xyh|a/x.h|a/xyh: tracked, and in no row&a/x.h: a row's name that matches no tracked file"
    "a/x.h lib/a/x.h|a/x.h|lib/a/x.h: tracked, and in no row"
    # A row whose file has gone.
    "a/x.cpp|a/x.cpp&a/gone.*|a/gone.*: a row's name that matches no tracked file"
    "a/x.cpp|a/x.cpp&old/|old/: a row's name that matches no tracked file"
    # Documents need no row.
    "a/x.cpp README.md docs/guide.md|a/x.cpp|ok")

set(failures)
set(i 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 files)
  list(GET fields 1 rows)
  list(GET fields 2 expected)
  math(EXPR i "${i} + 1")
  set(root ${WORK}/case${i})
  file(REMOVE_RECURSE ${root})
  string(REPLACE " " ";" files "${files}")
  foreach(f IN LISTS files)
    file(WRITE ${root}/${f} "")
  endforeach()
  # A table elsewhere in the document, and a file the tree has but git does not track, change
  # nothing.
  file(WRITE ${root}/untracked.cpp "")
  set(doc "# Architecture\n\n| file | what |\n|---|---|\n| elsewhere.cpp | not the map |\n\n"
          "## Files\n\n| file | what it holds |\n|---|---|\n")
  string(REPLACE "&" ";" rows "${rows}")
  foreach(row IN LISTS rows)
    string(APPEND doc "| ${row} | what it holds |\n")
  endforeach()
  string(APPEND doc "\n## After\n\n| nothing.cpp | not the map either |\n")
  file(WRITE ${root}/docs/architecture.md ${doc})
  execute_process(COMMAND ${GIT} init -q ${root} RESULT_VARIABLE rc)
  execute_process(COMMAND ${GIT} -C ${root} add docs/architecture.md ${files} RESULT_VARIABLE rc2)
  if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "file map cases: git could not make the tree of case ${i}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DGIT=${GIT} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(expected STREQUAL "ok")
    if(NOT rc EQUAL 0)
      list(APPEND failures "case ${i} was refused: ${out}")
    endif()
    continue()
  endif()
  if(rc EQUAL 0)
    list(APPEND failures "case ${i} passed")
    continue()
  endif()
  string(REPLACE "&" ";" wants "${expected}")
  list(LENGTH wants count)
  string(FIND "${out}" " ${count} fault(s)" at)
  if(at LESS 0)
    list(APPEND failures "case ${i}: not ${count} fault(s) in: ${out}")
  endif()
  foreach(want IN LISTS wants)
    string(FIND "${out}" "${want}" at)
    if(at LESS 0)
      list(APPEND failures "case ${i}: \"${want}\" missing from: ${out}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "file map cases:\n  ${text}")
endif()
