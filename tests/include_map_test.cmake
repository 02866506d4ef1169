# The include map on fixture trees: each case is one file with one include, and the check must
# pass or fail on it (a failure names the file, the line and both rooms).
#
#   cmake -DCHECK=cmake/include_map.cmake -DWORK=<scratch dir> -P tests/include_map_test.cmake

# file | what follows #include | expected: "ok" or what the message must say (besides the file
# and line of an include) | a file the tree holds besides, if any. The header is written in quotes
# unless it is in angle brackets already or is a macro's name.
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
    "door/a.cpp|tests/door/fixture.h|production code includes nothing under tests/"
    "module/a.cpp|programs/x.h|room module is below room programs"
    "programs/a.cpp|module/entry.h|ok"
    "platform/extra/a.cpp|platform/host/line.h|platform/extra/a.cpp: in no room of the map"
    # No way round by the path: "..", "." or brackets reach any room as well.
    "comm/a.cpp|../door/session.h|a '.' or '..' in the path"
    "platform/machine/a.cpp|platform/machine/../boot/boot.h|a '.' or '..' in the path"
    "platform/host/a.cpp|./line.h|a '.' or '..' in the path"
    "comm/a.cpp|<door/session.h>|a header of the project in angle brackets"
    "module/a.cpp|<door/session.h>|a header of the project in angle brackets"
    "platform/host/a.cpp|<platform/host/line.h>|a header of the project in angle brackets"
    "platform/boot/a.cpp|<tests/start/inprocess.h>|a header of the project in angle brackets"
    "module/a.cpp|tests/module/game_fixture.h|production code includes nothing under tests/"
    "platform/sysop/a.cpp|tests/platform/headless_boot.h|production code includes nothing under tests/"
    "comm/a.cpp|DOOR_HEADER|by a macro"
    # A header in quotes is one of the project's, or one beside the includer.
    "comm/a.cpp|uart_internal.h|ok|comm/uart_internal.h"
    "door/a.cpp|unistd.h|no file beside it and no path of the project"
    "platform/host/a.cpp|sys/socket.h|no file beside it and no path of the project"
    # Above the platform, only the C++ standard library in angle brackets.
    "port/a.cpp|<termios.h>|room port is above the platform"
    "support/a.cpp|<poll.h>|room support is above the platform"
    "comm/a.cpp|<sys/ioctl.h>|room comm is above the platform"
    "door/a.cpp|<unistd.h>|room door is above the platform"
    "hostlink/a.cpp|<stdlib.h>|room hostlink is above the platform"
    "module/a.cpp|<wslay/wslay.h>|room module is above the platform"
    "programs/a.cpp|<sys/socket.h>|room programs is above the platform"
    "door/a.cpp|<cstdint>|ok"
    "programs/a.cpp|<string_view>|ok"
    "platform/host/a.cpp|<unistd.h>|ok"
    "platform/web/a.cpp|<wslay/wslay.h>|ok")

set(failures)
set(i 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 header)
  list(GET parts 2 expected)
  set(besides "")
  list(LENGTH parts fields)
  if(fields GREATER 3)
    list(GET parts 3 besides)
  endif()
  math(EXPR i "${i} + 1")
  set(root ${WORK}/case${i})
  file(REMOVE_RECURSE ${root})
  set(operand "\"${header}\"")
  if(header MATCHES "^<|^[A-Za-z_][A-Za-z0-9_]*$")
    set(operand "${header}")
  endif()
  # The include on line 5, behind lines with the characters a CMake list would trip on.
  file(WRITE ${root}/${file} "int a[2] = {1, 2};\nchar b = '[';\n#define C(x) x \\\n    ;\n#include ${operand}\n")
  if(besides)
    file(WRITE ${root}/${besides} "")
  endif()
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
