# gravlink_add_test(target [VARIANT name] [ENVIRONMENT var=value...]
#                   [TIMEOUT seconds] [ARGS arg...] [OWN_DISPLAY])
# Registers the test program `target` with ctest under a name made from the
# folder it is declared in, relative to tests/, with dots for slashes:
# tests/server/links declares "server.links.tst_linkfield". A VARIANT runs the
# same program once more under another environment as "<name>.<variant>".
# Every test runs on Qt's offscreen platform unless its ENVIRONMENT names
# another, or OWN_DISPLAY says that the test sets up the display itself.
function(gravlink_add_test target)
  cmake_parse_arguments(arg "OWN_DISPLAY" "VARIANT;TIMEOUT" "ENVIRONMENT;ARGS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "." prefix "${folder}")
  set(name ${prefix}.${target})
  if(arg_VARIANT)
    set(name ${name}.${arg_VARIANT})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 240)
  endif()
  set(environment ${arg_ENVIRONMENT})
  if(NOT arg_OWN_DISPLAY AND NOT environment MATCHES "QT_QPA_PLATFORM=")
    list(APPEND environment QT_QPA_PLATFORM=offscreen)
  endif()
  add_test(NAME ${name} COMMAND ${target} ${arg_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()
