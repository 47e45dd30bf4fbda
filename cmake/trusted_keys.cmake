# Which minisign public keys the updater trusts to sign its manifest.
#
# UPDATER_TRUSTED_KEYS lists public keys, each the base64 line of a minisign
# .pub file (the second line, 56 characters starting "RW"). With keys, every
# manifest must carry a valid signature of one of them; several keys allow a
# new key to be shipped before it signs. UPDATER_ALLOW_UNSIGNED=ON builds an
# updater without keys, which reads manifests unsigned as older builds do; it
# is meant for development and tests. Keys take precedence when both are set.
#
# The keys reach the engine through one generated header,
# update/built_in_trusted_keys.h, from the interface target
# updater_trusted_keys.

set(UPDATER_TRUSTED_KEYS "" CACHE STRING
    "Minisign public keys (the base64 line of each .pub file) that may sign the manifest")
option(UPDATER_ALLOW_UNSIGNED "Build without trusted keys: manifests are not signature-checked" OFF)

if(NOT UPDATER_TRUSTED_KEYS AND NOT UPDATER_ALLOW_UNSIGNED)
  message(FATAL_ERROR
    "No trusted manifest keys. Choose one:\n"
    "  -DUPDATER_TRUSTED_KEYS=<key>[;<key>...]  each the second line of a minisign .pub file "
    "(make a pair with: minisign -G -p vendor.pub -s vendor.key). The updater then accepts only "
    "a manifest signed by one of these keys (qv_update.txt.minisig beside it).\n"
    "  -DUPDATER_ALLOW_UNSIGNED=ON  build without keys: the manifest and the files it lists are "
    "taken unchecked, so anyone on the network path or on the server can replace the program's "
    "files. For development and tests only.")
endif()

# "Ed" (0x45 0x64) in base64 is "RW" plus a third character of Q, R, S or T;
# 42 bytes make 56 characters without padding.
set(updater_key_entries "")
set(updater_seen_keys "")
foreach(key IN LISTS UPDATER_TRUSTED_KEYS)
  string(STRIP "${key}" key)
  string(LENGTH "${key}" key_length)
  if(NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]*$" OR NOT key_length EQUAL 56)
    message(FATAL_ERROR
      "UPDATER_TRUSTED_KEYS: \"${key}\" is no minisign public key. Give the second line of "
      "the .pub file: 56 base64 characters starting \"RW\", not the \"untrusted comment\" line "
      "or the file's name.")
  endif()
  if(key IN_LIST updater_seen_keys)
    message(FATAL_ERROR "UPDATER_TRUSTED_KEYS: \"${key}\" is listed twice.")
  endif()
  list(APPEND updater_seen_keys "${key}")
  string(APPEND updater_key_entries "    \"${key}\",\n")
endforeach()
list(LENGTH updater_seen_keys UPDATER_TRUSTED_KEY_COUNT)

if(UPDATER_TRUSTED_KEY_COUNT GREATER 0)
  include("${CMAKE_CURRENT_LIST_DIR}/trusted_key_check.cmake")
  updater_check_trusted_keys(${updater_seen_keys})
  message(STATUS "Manifest signature: required, ${UPDATER_TRUSTED_KEY_COUNT} trusted key(s)")
else()
  message(STATUS "Manifest signature: not checked (UPDATER_ALLOW_UNSIGNED)")
endif()

set(updater_generated_dir "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/built_in_trusted_keys.h.in"
               "${updater_generated_dir}/update/built_in_trusted_keys.h" @ONLY)
add_library(updater_trusted_keys INTERFACE)
target_include_directories(updater_trusted_keys INTERFACE "${updater_generated_dir}")
