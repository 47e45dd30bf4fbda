# Configures the project with several numbers of downloads side by side, in a
# scratch build directory, and checks which are refused, what the refusal
# says and which number reaches the engine's compilation.
#
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DCXX=<compiler> -P parallel_transfers_test.cmake

set(build "${WORK_DIR}/build")
set(commands "${build}/compile_commands.json")
set(failures 0)
file(REMOVE_RECURSE "${WORK_DIR}")

# configure(<value> <OK|FAIL>): the value is forced each time, so one build
# directory serves every case (the compiler is detected once).
function(configure value expect)
  file(WRITE "${WORK_DIR}/cache.cmake"
       "set(UPDATER_PARALLEL_TRANSFERS [==[${value}]==] CACHE STRING \"\" FORCE)\n")
  file(REMOVE "${commands}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -C "${WORK_DIR}/cache.cmake" -S "${SOURCE_DIR}" -B "${build}"
            -DCMAKE_CXX_COMPILER=${CXX} -DUPDATER_BUILD_WINDOW=OFF -DUPDATER_BUILD_TESTS=OFF
            -DUPDATER_ALLOW_UNSIGNED=ON
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  set(problems "")
  if(expect STREQUAL "OK")
    if(NOT result EQUAL 0)
      string(APPEND problems " refused;")
    else()
      file(READ "${commands}" compile)
      string(FIND "${compile}" "-DUPDATER_PARALLEL_TRANSFERS=${value} " at)
      if(at EQUAL -1)
        string(APPEND problems " the engine is not compiled with ${value};")
      endif()
    endif()
  else()
    if(result EQUAL 0)
      string(APPEND problems " accepted;")
    endif()
    string(FIND "${flat}" "UPDATER_PARALLEL_TRANSFERS must be a whole number from 1 to 100, not '${value}'" at)
    if(at EQUAL -1)
      string(APPEND problems " no clear refusal;")
    endif()
  endif()
  if(problems)
    message(STATUS "FAILED: '${value}':${problems}\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message(STATUS "ok: '${value}' ${expect}")
  endif()
endfunction()

foreach(refused IN ITEMS "0" "-1" "" "two" "2.5" "3 " "101" "06")
  configure("${refused}" FAIL)
endforeach()
foreach(accepted IN ITEMS "1" "6" "100")
  configure("${accepted}" OK)
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} configuration case(s) failed")
endif()
