#!/usr/bin/env bash
# Cross-builds, for the Windows build (cmake/mingw-w64-posix.cmake), what
# Debian does not ship ready for MinGW-w64:
#   - libcurl, static, with Schannel (Windows' own TLS and certificate store),
#     from Debian's curl source package;
#   - GoogleTest and GoogleMock, from /usr/src/googletest;
#   - cpp-httplib's whole header, from Debian's source package (the Linux
#     package holds only the declarations), with a pkg-config file that adds
#     Winsock.
# libgcrypt and libgpg-error come ready-built from Debian's MinGW packages.
#
# The result goes into a cache outside the clone, so that later runs on the
# same machine (CI clones afresh every time) reuse it:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/moltaro-updater/windows-deps/<versions>
# named by the Debian source versions of the packages installed on this
# machine (the Linux build's curl, cpp-httplib and GoogleTest), and linked as
# windows-deps/current, which the toolchain file uses by default. The last
# line of standard output is that prefix.
#
# The sources come from the Debian archive this machine uses, through a
# deb-src list and apt state made under the cache (/etc/apt stays as it is);
# apt checks them against the archive's signed indexes.
#
#   WINDOWS_DEPS_JOBS  parallel compile jobs (default: one per core)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64-posix.cmake
cache=${XDG_CACHE_HOME:-$HOME/.cache}/moltaro-updater/windows-deps
jobs=${WINDOWS_DEPS_JOBS:-$(nproc)}
# Raise when the build steps below change, so that no older result is reused.
recipe=1

say() { echo "windows-deps: $*" >&2; }

source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || {
    say "the package $1 is missing: run scripts/setup.sh first"
    exit 1
  }
}
curl_version=$(source_version libcurl4)
httplib_version=$(source_version libcpp-httplib-dev)
gtest_version=$(source_version googletest)
prefix=$cache/curl-${curl_version}_cpp-httplib-${httplib_version}_googletest-${gtest_version}_r$recipe

publish_current() { ln -sfn "$(basename "$prefix")" "$cache/current"; }

# One run at a time per cache: a second one waits, then finds the result.
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

if [[ -f $prefix/complete ]]; then
  say "reusing $prefix"
  publish_current
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
rm -rf -- "$prefix"

# --- the sources, through apt state of our own ------------------------------
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial" \
  "$apt_dir/cache"
# The system's own archives, as source archives.
: >"$apt_dir/sources.list"
if [[ -f /etc/apt/sources.list ]]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
fi
rm -f "$apt_dir"/sources.list.d/*.sources
for list in /etc/apt/sources.list.d/*.sources; do
  [[ -f $list ]] || continue
  sed 's/^Types:.*$/Types: deb-src/' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
done
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "APT::Sandbox::User=$(id -un)"
)
# apt's and dpkg-source's chatter goes to a log, shown when a step fails.
apt_log=$work/apt.log
apt_get() {
  if ! apt-get "${apt_options[@]}" -q "$@" >>"$apt_log" 2>&1; then
    tail -n 20 "$apt_log" >&2
    return 1
  fi
}
say "fetching the source indexes and the sources"
apt_get update

# fetch PACKAGE VERSION: the source package at the version installed here,
# or the archive's newest when that version has left the archive.
fetch() {
  if ! (cd "$work" && apt_get source --only-source "$1=$2" 2>/dev/null); then
    say "$1 $2 is no longer in the archive; taking its newest version"
    (cd "$work" && apt_get source --only-source "$1")
  fi
}
fetch curl "$curl_version"
fetch cpp-httplib "$httplib_version"

mkdir -p "$prefix"
# What was really built, for the record.
(cd "$work" && ls -- *.dsc) >"$prefix/sources"

# cmake_build NAME SOURCE_DIR ARGS...: configures, builds and installs one
# CMake project into the prefix with the MinGW toolchain.
cmake_build() {
  local name=$1 source=$2
  shift 2
  local start=$SECONDS
  say "building $name"
  if ! {
    cmake -S "$source" -B "$work/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DUPDATER_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" &&
      cmake --build "$work/build-$name" -j "$jobs" &&
      cmake --install "$work/build-$name"
  } >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    return 1
  fi
  say "$name built in $((SECONDS - start)) s"
}

# --- libcurl ------------------------------------------------------------------
curl_source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
# HTTP only, TLS through Schannel, none of the optional libraries: the
# updater speaks http and https and needs nothing else.
cmake_build curl "$curl_source" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON \
  -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNICODE=ON

# --- GoogleTest -----------------------------------------------------------------
cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# --- cpp-httplib ----------------------------------------------------------------
httplib_source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*' | head -n 1)
install -D -m 644 "$httplib_source/httplib.h" "$prefix/include/httplib.h"
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP server and client library, header only
Version: ${httplib_version%%+*}
Libs: -lws2_32
Cflags: -I\${includedir}
EOF
# The header is compiled only by the tests; a slip shows here, early.
printf '#include <httplib.h>\nint main() { httplib::Server server; return server.is_valid() ? 0 : 1; }\n' \
  >"$work/httplib_check.cpp"
x86_64-w64-mingw32-g++-posix -std=c++20 -I"$prefix/include" "$work/httplib_check.cpp" \
  -o "$work/httplib_check.exe" -static -lws2_32 || {
  say "cpp-httplib does not compile with MinGW-w64"
  exit 1
}

touch "$prefix/complete"
publish_current
say "done: $prefix"
echo "$prefix"
