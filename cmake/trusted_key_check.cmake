# Refuses weak trusted keys while configuring. The updater's own key check
# (update/trusted_key_check.cpp and what it calls, with libgcrypt) is built
# as a small program for the machine that configures, from
# cmake/trusted_key_check/, and run with the keys; a key it reports stops the
# configuration with its reason. The program stays in the build tree and is
# built again only when its sources change. It is a project of its own so
# that it runs here even when the updater is cross-built for another system.
#
#   updater_check_trusted_keys(<key>...), the keys having passed
#   updater_trusted_keys_rule (build_choices.cmake)

function(updater_check_trusted_keys)
  set(project "${PROJECT_SOURCE_DIR}/cmake/trusted_key_check")
  set(build "${PROJECT_BINARY_DIR}/trusted_key_check")
  set(program "${build}/trusted_key_check")

  # The sources' contents, headers included, name the program that checks.
  file(GLOB sources "${project}/*")
  file(GLOB_RECURSE engine_sources "${PROJECT_SOURCE_DIR}/update/*.h"
       "${PROJECT_SOURCE_DIR}/update/*.cpp" "${PROJECT_SOURCE_DIR}/platform/*.h"
       "${PROJECT_SOURCE_DIR}/platform/*.cpp")
  list(SORT engine_sources)
  set(fingerprint "")
  foreach(file IN LISTS sources engine_sources)
    file(SHA256 "${file}" digest)
    string(APPEND fingerprint "${digest};")
  endforeach()
  string(SHA256 fingerprint "${fingerprint}")

  if(NOT EXISTS "${program}" OR NOT fingerprint STREQUAL "${UPDATER_KEY_CHECK_FINGERPRINT}")
    # The compiler and pkg-config of this machine: a cross build's toolchain
    # points pkg-config at the target's libraries through the environment.
    set(compiler "")
    if(NOT CMAKE_CROSSCOMPILING)
      set(compiler "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}")
    endif()
    set(host_env "${CMAKE_COMMAND}" -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                 --unset=PKG_CONFIG_SYSROOT_DIR)
    execute_process(
      COMMAND ${host_env} "${CMAKE_COMMAND}" -S "${project}" -B "${build}"
              -DUPDATER_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release ${compiler}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
      execute_process(COMMAND ${host_env} "${CMAKE_COMMAND}" --build "${build}"
                      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    endif()
    if(NOT result EQUAL 0)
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
  execute_process(COMMAND "${program}" ${keys}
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
