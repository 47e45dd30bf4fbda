# Refuses weak trusted keys while configuring. A small program is built from
# the updater's own key check (update/trusted_key_check.cpp and what it
# calls, with libgcrypt) and run with the keys; a key it reports stops the
# configuration with its reason. The program is kept in the build tree and
# built again only when its sources change.
#
#   updater_check_trusted_keys(<key>...), the keys having passed
#   updater_trusted_keys_rule (build_choices.cmake)

set(updater_key_check_sources
    "${PROJECT_SOURCE_DIR}/cmake/trusted_key_check/main.cpp"
    "${PROJECT_SOURCE_DIR}/update/trusted_key_check.cpp"
    "${PROJECT_SOURCE_DIR}/update/minisign_format.cpp"
    "${PROJECT_SOURCE_DIR}/update/base64.cpp"
    "${PROJECT_SOURCE_DIR}/update/signature_refused.cpp"
    "${PROJECT_SOURCE_DIR}/platform/ed25519_point.cpp"
    "${PROJECT_SOURCE_DIR}/platform/crypto_library.cpp"
    "${PROJECT_SOURCE_DIR}/platform/crypto_error.cpp")

function(updater_check_trusted_keys)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "Trusted keys: not checked for weakness while configuring (cross-compiling "
                    "without an emulator); the program refuses a weak key when it runs.")
    return()
  endif()

  # The sources' contents, headers included, name the program that checks.
  file(GLOB_RECURSE headers "${PROJECT_SOURCE_DIR}/update/*.h" "${PROJECT_SOURCE_DIR}/platform/*.h")
  set(fingerprint "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${CMAKE_EXE_LINKER_FLAGS}")
  foreach(file IN LISTS updater_key_check_sources headers)
    file(SHA256 "${file}" digest)
    string(APPEND fingerprint ";${digest}")
  endforeach()
  string(SHA256 fingerprint "${fingerprint}")
  set(program "${PROJECT_BINARY_DIR}/trusted_key_check/trusted_key_check${CMAKE_EXECUTABLE_SUFFIX}")

  if(NOT EXISTS "${program}" OR NOT fingerprint STREQUAL "${UPDATER_KEY_CHECK_FINGERPRINT}")
    pkg_check_modules(UPDATER_KEY_CHECK_GCRYPT REQUIRED libgcrypt>=1.10)
    try_compile(built
                SOURCES ${updater_key_check_sources}
                NO_CACHE
                CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR};${UPDATER_KEY_CHECK_GCRYPT_INCLUDE_DIRS}"
                LINK_LIBRARIES ${UPDATER_KEY_CHECK_GCRYPT_LINK_LIBRARIES}
                CXX_STANDARD 20
                CXX_STANDARD_REQUIRED ON
                OUTPUT_VARIABLE output
                COPY_FILE "${program}")
    if(NOT built)
      message(FATAL_ERROR "Trusted keys: the key check could not be built:\n${output}")
    endif()
    set(UPDATER_KEY_CHECK_FINGERPRINT "${fingerprint}" CACHE INTERNAL
        "The sources the trusted key check in the build tree was built from")
  endif()

  # The keys as the rule takes them: blanks around each dropped.
  set(keys "")
  foreach(key IN LISTS ARGN)
    string(STRIP "${key}" key)
    list(APPEND keys "${key}")
  endforeach()
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${program}" ${keys}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 1)
    string(STRIP "${output}" output)
    string(REPLACE "\n" "\n  " output "${output}")
    message(FATAL_ERROR
      "UPDATER_TRUSTED_KEYS: a weak key. With it anyone could make signatures the updater "
      "accepts, without a secret key; make a new key pair (minisign -G) and give its public "
      "key:\n  ${output}")
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "Trusted keys: the key check did not run (${result}):\n${output}")
  endif()
endfunction()
