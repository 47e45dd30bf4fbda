# Checks that no preset builds an updater that reads manifests unsigned
# unless its name says so, that the release and vendor presets never do, and
# that the release preset configures only with
# trusted keys, also in a build directory an unsigned configuration left.
#
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DCXX=<compiler> -P presets_test.cmake

set(key "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f")
set(failures 0)
file(REMOVE_RECURSE "${WORK_DIR}")

function(fail what)
  message(STATUS "FAILED: ${what}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

# The value of UPDATER_ALLOW_UNSIGNED a configure preset ends up with,
# following "inherits" (a name or a list of names, the first one winning).
file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON preset_count LENGTH "${presets}" configurePresets)
function(allow_unsigned_of name out)
  math(EXPR last "${preset_count} - 1")
  foreach(i RANGE ${last})
    string(JSON this GET "${presets}" configurePresets ${i} name)
    if(NOT this STREQUAL name)
      continue()
    endif()
    string(JSON value ERROR_VARIABLE missing GET "${presets}" configurePresets ${i}
           cacheVariables UPDATER_ALLOW_UNSIGNED)
    if(NOT missing)
      set(${out} "${value}" PARENT_SCOPE)
      return()
    endif()
    string(JSON parents ERROR_VARIABLE missing GET "${presets}" configurePresets ${i} inherits)
    if(missing)
      break()
    endif()
    if(parents MATCHES "^\\[")
      string(JSON parents_count LENGTH "${parents}")
      math(EXPR parents_last "${parents_count} - 1")
      set(names "")
      foreach(j RANGE ${parents_last})
        string(JSON parent GET "${parents}" ${j})
        list(APPEND names "${parent}")
      endforeach()
    else()
      set(names "${parents}")
    endif()
    foreach(parent IN LISTS names)
      allow_unsigned_of("${parent}" value)
      if(NOT value STREQUAL "")
        set(${out} "${value}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    break()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(release_seen FALSE)
math(EXPR last "${preset_count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  string(JSON hidden ERROR_VARIABLE missing GET "${presets}" configurePresets ${i} hidden)
  if(hidden)
    continue()
  endif()
  allow_unsigned_of("${name}" allow)
  if(name STREQUAL "release")
    set(release_seen TRUE)
  endif()
  # A preset vendors may ship from turns UPDATER_ALLOW_UNSIGNED off itself,
  # so that a build directory configured unsigned before does not keep it.
  if(NOT name MATCHES "-unsigned$" AND NOT allow STREQUAL "OFF")
    fail("${name}: UPDATER_ALLOW_UNSIGNED is \"${allow}\", not OFF")
  elseif(NOT allow AND name MATCHES "-unsigned$")
    fail("${name}: named -unsigned but does not allow unsigned manifests")
  endif()
endforeach()
if(NOT release_seen)
  fail("no release preset")
endif()

# configure_release(<case> <OK|FAIL> <text the output must show> <arguments>...)
# One build directory for all cases, in this order: it also shows that a
# directory configured unsigned before does not keep that for release.
function(configure_release name expect text)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --preset release -B "${WORK_DIR}/build"
            -DCMAKE_CXX_COMPILER=${CXX} -DUPDATER_BUILD_WINDOW=OFF -DUPDATER_BUILD_TESTS=OFF
            ${ARGN}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  string(FIND "${flat}" "${text}" at)
  if(expect STREQUAL "OK" AND NOT result EQUAL 0)
    fail("${name}: refused\n${output}")
  elseif(expect STREQUAL "FAIL" AND result EQUAL 0)
    fail("${name}: accepted\n${output}")
  elseif(at EQUAL -1)
    fail("${name}: no \"${text}\"\n${output}")
  else()
    message(STATUS "ok: ${name}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

configure_release("release without keys" FAIL "No trusted manifest keys.")
configure_release("release told on the command line to allow unsigned" OK
                  "Manifest signature: not checked" -DUPDATER_ALLOW_UNSIGNED=ON)
configure_release("release again in that directory, without keys" FAIL
                  "No trusted manifest keys.")
configure_release("release with a key" OK "Manifest signature: required, 1 trusted key(s)"
                  "-DUPDATER_TRUSTED_KEYS=${key}")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} preset case(s) failed")
endif()
