# Cross-builds for 64-bit Windows with Debian's MinGW-w64 GCC, the posix
# thread model (the win32 model's libstdc++ lacks std::mutex, std::future and
# their kin), and runs what it builds (tests, try_run) under Wine.
#
# The libraries Debian ships for MinGW live in /usr/x86_64-w64-mingw32; those
# scripts/windows-deps.sh cross-builds (libcurl, GoogleTest, cpp-httplib,
# libzstd) in the prefixes listed in UPDATER_WINDOWS_DEPS, by default the ones
# that script made last (windows-deps/current.list).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
# Named in full: installing the win32 model's package moves the plain
# x86_64-w64-mingw32-g++ alternative over to it.
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
# Without the cross compiler CMake would only say that the name is not a full
# path; say what to install instead (the Windows layer of scripts/setup.sh).
find_program(updater_mingw_cxx ${CMAKE_CXX_COMPILER})
if(NOT updater_mingw_cxx)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} was not found: install Debian's MinGW-w64 "
                      "packages with `bash scripts/setup.sh windows` (g++-mingw-w64-x86-64-posix "
                      "and the rest of scripts/packages/windows.txt)")
endif()

if(NOT UPDATER_WINDOWS_DEPS)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(updater_cache_home "$ENV{XDG_CACHE_HOME}")
  else()
    set(updater_cache_home "$ENV{HOME}/.cache")
  endif()
  set(updater_deps_dir "${updater_cache_home}/moltaro-updater/windows-deps")
  if(EXISTS "${updater_deps_dir}/current.list")
    file(READ "${updater_deps_dir}/current.list" UPDATER_WINDOWS_DEPS)
    string(STRIP "${UPDATER_WINDOWS_DEPS}" UPDATER_WINDOWS_DEPS)
  else()
    # Made by a windows-deps.sh of before the list: one prefix.
    set(UPDATER_WINDOWS_DEPS "${updater_deps_dir}/current")
  endif()
endif()
set(UPDATER_WINDOWS_DEPS "${UPDATER_WINDOWS_DEPS}" CACHE STRING
    "Prefixes (a ;-list) of the libraries scripts/windows-deps.sh cross-built for Windows")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATER_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} ${UPDATER_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the Windows libraries' .pc files, never the host's.
set(updater_pkg_config_dirs "")
foreach(updater_deps_prefix IN LISTS UPDATER_WINDOWS_DEPS)
  string(APPEND updater_pkg_config_dirs "${updater_deps_prefix}/lib/pkgconfig:")
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${updater_pkg_config_dirs}/usr/${mingw_triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# 64-bit programs run through Wine's loader (there is no wine64 command).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
