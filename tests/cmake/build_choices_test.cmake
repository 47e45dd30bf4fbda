# Holds the rules for the build's choices (cmake/build_choices.cmake), the
# same code that configuring the project runs, to cases of values they take
# and refuse, and checks what the refusals say and what the trusted keys'
# header holds.
#
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P build_choices_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/build_choices.cmake")

set(failures 0)
file(REMOVE_RECURSE "${WORK_DIR}")

# check(<name> <problems>): counts a case whose problems are not empty.
macro(check name problems)
  if("${problems}" STREQUAL "")
    message(STATUS "ok: ${name}")
  else()
    message(STATUS "FAILED: ${name}:${problems}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# The problems of an answer: refused where it should be taken (expect OK) or
# the other way round (FAIL), or a refusal that lacks one of the texts.
function(answer_problems out expect error)
  # Messages come with line breaks; compare with them taken out.
  string(REGEX REPLACE "[ \n]+" " " flat "${error}")
  set(problems "")
  if(expect STREQUAL "OK" AND error)
    string(APPEND problems " refused: ${error};")
  elseif(expect STREQUAL "FAIL" AND NOT error)
    string(APPEND problems " taken;")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems " no \"${text}\" in \"${flat}\";")
    endif()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

# The update server: what is taken, and as what.
foreach(case IN ITEMS "http://127.0.0.1:8080|http://127.0.0.1:8080"
                      "https://updates.example.invalid/|https://updates.example.invalid"
                      "http://updates.example.invalid:8443//|http://updates.example.invalid:8443")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 given)
  list(GET case 1 expected)
  updater_server_url_rule("${given}" url error)
  answer_problems(problems OK "${error}")
  if(NOT url STREQUAL expected)
    string(APPEND problems " gives '${url}', not '${expected}';")
  endif()
  check("server '${given}'" "${problems}")
endforeach()
foreach(refused IN ITEMS "" "updates.example.invalid" "ftp://updates.example.invalid"
                         "http://updates.example.invalid/qv_new" "http://")
  updater_server_url_rule("${refused}" url error)
  answer_problems(problems FAIL "${error}"
                  "UPDATER_SERVER_URL must be http[s]://host[:port] without a path")
  check("server '${refused}'" "${problems}")
endforeach()

# The downloads side by side.
foreach(refused IN ITEMS "0" "-1" "" "two" "2.5" "3 " "101" "06")
  updater_parallel_transfers_rule("${refused}" error)
  answer_problems(problems FAIL "${error}"
                  "UPDATER_PARALLEL_TRANSFERS must be a whole number from 1 to 100, not '${refused}'")
  check("parallel transfers '${refused}'" "${problems}")
endforeach()
foreach(taken IN ITEMS "1" "6" "100")
  updater_parallel_transfers_rule("${taken}" error)
  answer_problems(problems OK "${error}")
  check("parallel transfers '${taken}'" "${problems}")
endforeach()

# The trusted keys: keys(<name> <OK|FAIL> <keys> <allow unsigned> <count> <texts>...),
# the texts being those the refusal must say, or for OK those the generated
# header must hold.
set(vector_key "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f")
set(second_key "RWTTkXinw1kLfv7xyIcKJ02fxqKPmqd+w61wnLorms2r8qJF4kgvHVBq")
function(keys name expect given allow count)
  updater_trusted_keys_rule("${given}" "${allow}" error entries key_count)
  if(expect STREQUAL "FAIL")
    answer_problems(problems FAIL "${error}" ${ARGN})
  else()
    answer_problems(problems OK "${error}")
    if(NOT key_count EQUAL count)
      string(APPEND problems " ${key_count} keys, not ${count};")
    endif()
    set(header "${WORK_DIR}/update/built_in_trusted_keys.h")
    updater_write_trusted_keys_header("${header}" "${entries}" ${key_count})
    file(READ "${header}" text)
    foreach(expected IN LISTS ARGN)
      string(FIND "${text}" "${expected}" at)
      if(at EQUAL -1)
        string(APPEND problems " the header lacks \"${expected}\":\n${text};")
      endif()
    endforeach()
  endif()
  check("keys: ${name}" "${problems}")
  set(failures ${failures} PARENT_SCOPE)
endfunction()

keys("neither keys nor unsigned" FAIL "" OFF 0
     "No trusted manifest keys. Choose one:" "-DUPDATER_TRUSTED_KEYS=<key>"
     "-DUPDATER_ALLOW_UNSIGNED=ON build without keys")
keys("the comment line instead of the key" FAIL
     "untrusted comment: minisign public key FAD96A0AEA60C30C" OFF 0 "is no minisign public key")
keys("a key one character short" FAIL
     "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7" OFF 0 "is no minisign public key")
keys("a signature line's algorithm bytes" FAIL
     "RUQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f" OFF 0 "is no minisign public key")
keys("a character outside base64" FAIL
     "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7-" OFF 0 "is no minisign public key")
keys("one good key, one bad" FAIL "${vector_key};RWQ" ON 0 "\"RWQ\" is no minisign public key")
keys("a key listed twice" FAIL "${vector_key};${vector_key}" OFF 0 "is listed twice")
keys("two keys" OK "${vector_key};${second_key}" OFF 2
     "std::string_view, 2> kBuiltInTrustedKeyLines" "\"${vector_key}\"" "\"${second_key}\"")
keys("keys take precedence over unsigned, spaces around go" OK " ${vector_key} " ON 1
     "std::string_view, 1> kBuiltInTrustedKeyLines" "\"${vector_key}\"")
keys("unsigned" OK "" ON 0 "std::string_view, 0> kBuiltInTrustedKeyLines")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the build's choices failed")
endif()
