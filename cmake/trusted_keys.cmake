# Which minisign public keys the updater trusts to sign its manifest.
#
# UPDATER_TRUSTED_KEYS lists public keys, each the base64 line of a minisign
# .pub file (the second line, 56 characters starting "RW"). With keys, every
# manifest must carry a valid signature of one of them; several keys allow a
# new key to be shipped before it signs. UPDATER_ALLOW_UNSIGNED=ON builds an
# updater without keys, which reads manifests unsigned as older builds do; it
# is meant for development and tests. Keys take precedence when both are set.
#
# The rule is updater_trusted_keys_rule (build_choices.cmake). The keys reach
# the engine through one generated header, update/built_in_trusted_keys.h,
# from the interface target updater_trusted_keys.

set(UPDATER_TRUSTED_KEYS "" CACHE STRING
    "Minisign public keys (the base64 line of each .pub file) that may sign the manifest")
option(UPDATER_ALLOW_UNSIGNED "Build without trusted keys: manifests are not signature-checked" OFF)

updater_trusted_keys_rule("${UPDATER_TRUSTED_KEYS}" "${UPDATER_ALLOW_UNSIGNED}" updater_keys_error
                          updater_key_entries UPDATER_TRUSTED_KEY_COUNT)
if(updater_keys_error)
  message(FATAL_ERROR "${updater_keys_error}")
endif()

if(UPDATER_TRUSTED_KEY_COUNT GREATER 0)
  include("${CMAKE_CURRENT_LIST_DIR}/trusted_key_check.cmake")
  updater_check_trusted_keys(${UPDATER_TRUSTED_KEYS})
  message(STATUS "Manifest signature: required, ${UPDATER_TRUSTED_KEY_COUNT} trusted key(s)")
else()
  message(STATUS "Manifest signature: not checked (UPDATER_ALLOW_UNSIGNED)")
endif()

set(updater_generated_dir "${PROJECT_BINARY_DIR}/generated")
updater_write_trusted_keys_header("${updater_generated_dir}/update/built_in_trusted_keys.h"
                                  "${updater_key_entries}" ${UPDATER_TRUSTED_KEY_COUNT})
add_library(updater_trusted_keys INTERFACE)
target_include_directories(updater_trusted_keys INTERFACE "${updater_generated_dir}")
