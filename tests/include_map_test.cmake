# The include map on fixture trees: each case is one file with one include, and the check must
# pass or fail on it (a failure names the file, the line and both rooms).
#
#   cmake -DCHECK=cmake/include_map.cmake -DWORK=<scratch dir> -P tests/include_map_test.cmake

# file | included header | expected: "ok" or what the message must say (besides the file and line
# of an upward include)
set(cases
    "platform/host/a.cpp|platform/machine/cpu.h|room platform/host is below room platform/machine"
    "platform/machine/a.cpp|platform/host/line.h|ok"
    "platform/machine/a.cpp|platform/boot/boot.h|room platform/machine is below room platform/boot"
    "platform/runtime/a.h|platform/sysop/screen.h|room platform/runtime is below room platform/sysop"
    "platform/sysop/a.cpp|platform/runtime/exit.h|ok"
    "platform/boot/a.cpp|platform/sysop/screen.h|ok"
    "platform/boot/a.cpp|port/port.h|room platform/boot is below room port"
    "support/a.cpp|port/port.h|ok"
    "port/port.cpp|support/timer.h|room port is below room support"
    "comm/a.cpp|door/session.h|room comm is below room door"
    "door/a.cpp|tests/door/fixture.h|ok"
    "module/a.cpp|programs/x.h|room module is below room programs"
    "programs/a.cpp|module/entry.h|ok"
    "platform/extra/a.cpp|platform/host/line.h|platform/extra/a.cpp: in no room of the map")

set(failures)
set(i 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 header)
  list(GET parts 2 expected)
  math(EXPR i "${i} + 1")
  set(root ${WORK}/case${i})
  file(REMOVE_RECURSE ${root})
  # The include on line 5, behind lines with the characters a CMake list would trip on.
  file(WRITE ${root}/${file} "int a[2] = {1, 2};\nchar b = '[';\n#define C(x) x \\\n    ;\n#include \"${header}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(expected STREQUAL "ok")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${file} including ${header} was refused: ${out}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${file} including ${header} passed")
  else()
    set(wants "${expected}")
    if(NOT expected MATCHES "in no room")
      list(APPEND wants "${file}:5: includes ${header}")
    endif()
    foreach(want IN LISTS wants)
      string(FIND "${out}" "${want}" at)
      if(at LESS 0)
        list(APPEND failures "${file} including ${header}: \"${want}\" missing from: ${out}")
      endif()
    endforeach()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "include map cases:\n  ${text}")
endif()
