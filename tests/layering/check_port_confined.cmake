# The window's port (app/ui_port.h: message and input boxes, progress,
# pointer, event pump) belongs to the front ends. Fails when a source file
# outside app/ and tests/ includes it (or the old core/ui_port.h or
# util/event_pump.h), except
# the files listed in `allowed` (separated by commas), paths relative to
# `root`.
cmake_policy(VERSION 3.16)
string(REPLACE "," ";" allowed "${allowed}")
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
set(sources)
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${root}/${folder} OR folder MATCHES "^(app|tests|build.*|\\..*)$")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${root} ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
  list(APPEND sources ${found})
endforeach()
set(offenders)
foreach(source ${sources})
  if(source IN_LIST allowed)
    continue()
  endif()
  file(STRINGS ${root}/${source} includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"(core/ui_port\\.h|util/event_pump\\.h|app/ui_port\\.h)\"")
  if(includes)
    list(APPEND offenders ${source})
  endif()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no source files found under ${root}")
endif()
if(offenders)
  string(REPLACE ";" "\n  " offenders "${offenders}")
  message(FATAL_ERROR "These include the window's port outside the front ends:\n  ${offenders}")
endif()
message(STATUS "the window's port is included by the front ends only (${count} files looked at)")
