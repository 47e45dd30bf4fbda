# Configures the project with trusted keys of the right shape that anyone
# could sign for, in a scratch build directory, and checks that the updater's
# own key check, built and run while configuring, refuses each by name and
# takes good keys.
#
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DCXX=<compiler> -P weak_keys_test.cmake

set(vector_key "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f")
set(second_key "RWTTkXinw1kLfv7xyIcKJ02fxqKPmqd+w61wnLorms2r8qJF4kgvHVBq")
set(identity_key "RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
set(small_order_key "RWQBAgMEBQYHCCbolY/CsiewRcP0ifLvmPDV36wF08YzObE4AohtU/wF")
set(mixed_order_key "RWQBAgMEBQYHCNcAP/5Lw7u6dUNsEAMq96n9XamuHDXo8MIQIslXCJU3")
set(non_canonical_key "RWQBAgMEBQYHCO7///////////////////////////////////////9/")
set(failures 0)
file(REMOVE_RECURSE "${WORK_DIR}")

# configure(<name> <OK|FAIL> <keys> <texts the output must show>...): one
# build directory for every case, so the check program is built once.
function(configure name expect keys)
  file(WRITE "${WORK_DIR}/cache.cmake"
       "set(UPDATER_TRUSTED_KEYS [==[${keys}]==] CACHE STRING \"\" FORCE)\n")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -C "${WORK_DIR}/cache.cmake" -S "${SOURCE_DIR}"
            -B "${WORK_DIR}/build" -DCMAKE_CXX_COMPILER=${CXX} -DUPDATER_BUILD_WINDOW=OFF
            -DUPDATER_BUILD_TESTS=OFF
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # Error messages come wrapped; compare with the line breaks taken out.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  set(problems "")
  if(expect STREQUAL "OK" AND NOT result EQUAL 0)
    string(APPEND problems " refused;")
  elseif(expect STREQUAL "FAIL" AND result EQUAL 0)
    string(APPEND problems " accepted;")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems " no \"${text}\";")
    endif()
  endforeach()
  if(problems)
    message(STATUS "FAILED: ${name}:${problems}\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message(STATUS "ok: ${name}")
  endif()
endfunction()

configure("the neutral point, behind a good key" FAIL "${vector_key};${identity_key}"
          "UPDATER_TRUSTED_KEYS: a weak key" "${identity_key}: a weak key, the neutral point")
configure("a point of order 8" FAIL "${small_order_key}"
          "${small_order_key}: a weak key, a point outside the group of prime order")
configure("a good key plus a point of order 8" FAIL " ${mixed_order_key} "
          "${mixed_order_key}: a weak key, a point outside the group of prime order")
configure("a non-canonical encoding" FAIL "${non_canonical_key};${vector_key}"
          "${non_canonical_key}: a weak key, not a canonical encoding")
configure("two good keys" OK "${vector_key};${second_key}"
          "Manifest signature: required, 2 trusted key(s)")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} weak key case(s) failed")
endif()
