# Configures the project with each choice of trusted manifest keys, in a
# scratch build directory, and checks which configurations are refused, what
# the refusal says and what reaches the generated key header.
#
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DCXX=<compiler> -P trusted_keys_test.cmake

set(vector_key "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f")
set(second_key "RWTTkXinw1kLfv7xyIcKJ02fxqKPmqd+w61wnLorms2r8qJF4kgvHVBq")
set(build "${WORK_DIR}/build")
set(header "${build}/generated/update/built_in_trusted_keys.h")
set(failures 0)
file(REMOVE_RECURSE "${WORK_DIR}")

function(fail what)
  message(STATUS "FAILED: ${what}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

# configure(<name> <OK|FAIL> <keys> <allow unsigned> <texts the output must show>...)
# Both variables are forced each time, so one build directory serves every
# case (the compiler is detected once).
function(configure name expect keys allow)
  file(WRITE "${WORK_DIR}/cache.cmake"
       "set(UPDATER_TRUSTED_KEYS [==[${keys}]==] CACHE STRING \"\" FORCE)\n"
       "set(UPDATER_ALLOW_UNSIGNED ${allow} CACHE BOOL \"\" FORCE)\n")
  file(REMOVE "${header}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -C "${WORK_DIR}/cache.cmake" -S "${SOURCE_DIR}" -B "${build}"
            -DCMAKE_CXX_COMPILER=${CXX} -DUPDATER_BUILD_WINDOW=OFF -DUPDATER_BUILD_TESTS=OFF
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # Error messages come wrapped; compare with the line breaks taken out.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  set(problems "")
  if(expect STREQUAL "OK" AND NOT result EQUAL 0)
    string(APPEND problems " refused;")
  elseif(expect STREQUAL "FAIL" AND result EQUAL 0)
    string(APPEND problems " accepted;")
  endif()
  if(expect STREQUAL "FAIL" AND EXISTS "${header}")
    string(APPEND problems " wrote the key header;")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems " no \"${text}\";")
    endif()
  endforeach()
  if(problems)
    fail("${name}:${problems}\n${output}")
  else()
    message(STATUS "ok: ${name}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

function(header_must_show name)
  file(READ "${header}" text)
  foreach(expected IN LISTS ARGN)
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      fail("${name}: header lacks \"${expected}\":\n${text}")
    endif()
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

configure("neither keys nor unsigned" FAIL "" OFF
          "No trusted manifest keys. Choose one:" "-DUPDATER_TRUSTED_KEYS=<key>"
          "-DUPDATER_ALLOW_UNSIGNED=ON build without keys")
configure("the comment line instead of the key" FAIL
          "untrusted comment: minisign public key FAD96A0AEA60C30C" OFF "is no minisign public key")
configure("a key one character short" FAIL
          "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7" OFF "is no minisign public key")
configure("a signature line's algorithm bytes" FAIL
          "RUQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f" OFF "is no minisign public key")
configure("a character outside base64" FAIL
          "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7-" OFF "is no minisign public key")
configure("one good key, one bad" FAIL "${vector_key};RWQ" ON "\"RWQ\" is no minisign public key")
configure("a key listed twice" FAIL "${vector_key};${vector_key}" OFF "is listed twice")
# Keys of the right shape that anyone could sign for: each refused by the
# updater's own key check, by name, also behind a good key.
set(identity_key "RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
set(small_order_key "RWQBAgMEBQYHCCbolY/CsiewRcP0ifLvmPDV36wF08YzObE4AohtU/wF")
set(mixed_order_key "RWQBAgMEBQYHCNcAP/5Lw7u6dUNsEAMq96n9XamuHDXo8MIQIslXCJU3")
set(non_canonical_key "RWQBAgMEBQYHCO7///////////////////////////////////////9/")
configure("the neutral point" FAIL "${vector_key};${identity_key}" OFF
          "UPDATER_TRUSTED_KEYS: a weak key" "${identity_key}: a weak key, the neutral point")
configure("a point of order 8" FAIL "${small_order_key}" OFF
          "${small_order_key}: a weak key, a point outside the group of prime order")
configure("a good key plus a point of order 8" FAIL "${mixed_order_key}" OFF
          "${mixed_order_key}: a weak key, a point outside the group of prime order")
configure("a non-canonical encoding" FAIL "${non_canonical_key};${vector_key}" OFF
          "${non_canonical_key}: a weak key, not a canonical encoding")

configure("two keys" OK "${vector_key};${second_key}" OFF
          "Manifest signature: required, 2 trusted key(s)")
header_must_show("two keys" "std::string_view, 2> kBuiltInTrustedKeyLines" "\"${vector_key}\""
                 "\"${second_key}\"")
configure("keys take precedence over unsigned" OK " ${vector_key} " ON
          "Manifest signature: required, 1 trusted key(s)")
header_must_show("a key with spaces around" "\"${vector_key}\"")
configure("unsigned" OK "" ON "Manifest signature: not checked")
header_must_show("unsigned" "std::string_view, 0> kBuiltInTrustedKeyLines")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} configuration case(s) failed")
endif()
