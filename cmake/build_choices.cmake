# The rules for the build's choices. Each rule answers, with the value to use
# or the reason it refuses, instead of stopping configuration itself: the
# project stops on a refusal (CMakeLists.txt, cmake/trusted_keys.cmake), and
# tests/cmake/build_choices_test.cmake runs the same rules in script mode.

set(updater_build_choices_dir "${CMAKE_CURRENT_LIST_DIR}")

# updater_server_url_rule(<value> <url_var> <error_var>)
# The update server: an http:// or https:// address of a host and port, no
# path; slashes at the end are dropped.
function(updater_server_url_rule value url_var error_var)
  string(REGEX REPLACE "/+$" "" url "${value}")
  set(error "")
  if(NOT url MATCHES "^https?://[^/]+$")
    set(error "UPDATER_SERVER_URL must be http[s]://host[:port] without a path, not '${url}'")
  endif()
  set(${url_var} "${url}" PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

# updater_parallel_transfers_rule(<value> <error_var>)
# How many downloads the pass runs side by side: a whole number from 1 to 100.
function(updater_parallel_transfers_rule value error_var)
  set(error "")
  if(NOT value MATCHES "^[1-9][0-9]*$" OR value GREATER 100)
    set(error "UPDATER_PARALLEL_TRANSFERS must be a whole number from 1 to 100, not '${value}'")
  endif()
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

# updater_trusted_keys_rule(<keys> <allow_unsigned> <error_var> <entries_var> <count_var>)
# The trusted manifest keys: each the base64 line of a minisign .pub file, no
# key twice; none only when unsigned builds are allowed. Gives the keys as the
# generated header's entries and their count.
function(updater_trusted_keys_rule keys allow_unsigned error_var entries_var count_var)
  set(error "")
  if(NOT keys AND NOT allow_unsigned)
    string(CONCAT error
      "No trusted manifest keys. Choose one:\n"
      "  -DUPDATER_TRUSTED_KEYS=<key>[;<key>...]  each the second line of a minisign .pub file "
      "(make a pair with: minisign -G -p vendor.pub -s vendor.key). The updater then accepts only "
      "a manifest signed by one of these keys (qv_update.txt.minisig beside it).\n"
      "  -DUPDATER_ALLOW_UNSIGNED=ON  build without keys: the manifest and the files it lists are "
      "taken unchecked, so anyone on the network path or on the server can replace the program's "
      "files. For development and tests only.")
  endif()

  # "Ed" (0x45 0x64) in base64 is "RW" plus a third character of Q, R, S or
  # T; 42 bytes make 56 characters without padding.
  set(entries "")
  set(seen "")
  foreach(key IN LISTS keys)
    if(error)
      break()
    endif()
    string(STRIP "${key}" key)
    string(LENGTH "${key}" key_length)
    if(NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]*$" OR NOT key_length EQUAL 56)
      string(CONCAT error
        "UPDATER_TRUSTED_KEYS: \"${key}\" is no minisign public key. Give the second line of "
        "the .pub file: 56 base64 characters starting \"RW\", not the \"untrusted comment\" line "
        "or the file's name.")
    elseif(key IN_LIST seen)
      set(error "UPDATER_TRUSTED_KEYS: \"${key}\" is listed twice.")
    else()
      list(APPEND seen "${key}")
      string(APPEND entries "    \"${key}\",\n")
    endif()
  endforeach()
  list(LENGTH seen count)

  set(${error_var} "${error}" PARENT_SCOPE)
  set(${entries_var} "${entries}" PARENT_SCOPE)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

# updater_write_trusted_keys_header(<path> <entries> <count>)
# Writes the header that brings the keys into the engine.
function(updater_write_trusted_keys_header path entries count)
  set(updater_key_entries "${entries}")
  set(UPDATER_TRUSTED_KEY_COUNT ${count})
  configure_file("${updater_build_choices_dir}/built_in_trusted_keys.h.in" "${path}" @ONLY)
endfunction()
