#!/usr/bin/env bash
# Cross-builds, for the Windows build (cmake/mingw-w64-posix.cmake), what
# Debian does not ship ready for MinGW-w64:
#   - libcurl, static, with Schannel (Windows' own TLS and certificate store),
#     from Debian's curl source package;
#   - GoogleTest and GoogleMock, from /usr/src/googletest;
#   - cpp-httplib's whole header, from Debian's source package (the Linux
#     package holds only the declarations), with a pkg-config file that adds
#     Winsock;
#   - libzstd, static, from Debian's libzstd source package: the decoder for the
#     compressed copies and the encoder the tests make them with.
# libgcrypt and libgpg-error come ready-built from Debian's MinGW packages.
#
# The results go into a cache outside the clone, so that later runs on the
# same machine (CI clones afresh every time) reuse them. Each set of
# libraries has a prefix of its own, named by the Debian source versions of
# the packages installed on this machine (the Linux build's):
#   ${XDG_CACHE_HOME:-$HOME/.cache}/moltaro-updater/windows-deps/
#     curl-<v>_cpp-httplib-<v>_googletest-<v>_r<recipe>
#     zstd-<v>_r<recipe>
# so that a new zstd (or a library added later) builds only itself, never
# libcurl again. The last line of standard output is the list of prefixes,
# separated by ";" (a CMake list, for -DUPDATER_WINDOWS_DEPS); it is also
# kept in windows-deps/current.list, which the toolchain file reads by
# default.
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
# Raise a set's recipe when its build steps below change, so that no older
# result of that set is reused (the other sets stay as they are).
base_recipe=1
zstd_recipe=1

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
zstd_version=$(source_version libzstd-dev)
# libcurl, GoogleTest and cpp-httplib: the set the first Windows build had,
# under the name it had, so that caches made before libzstd came stay valid.
base=$cache/curl-${curl_version}_cpp-httplib-${httplib_version}_googletest-${gtest_version}_r$base_recipe
zstd=$cache/zstd-${zstd_version}_r$zstd_recipe
# The next Debian release, whose libzstd is built where this release's
# archive does not deliver the installed version's source (see build_zstd),
# and the record of that choice, so that later runs reuse that build without
# asking the archive again.
newer_suite=trixie
newer_apt_dir=$cache/apt-$newer_suite
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
newer_choice=$cache/zstd-${zstd_version}_r$zstd_recipe.newer

# One run at a time per cache: a second one waits, then finds the result.
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

finish() {
  local list
  list=$(IFS=';' && echo "$*")
  # Build trees configured before the list existed name windows-deps/current.
  ln -sfn "$(basename "$base")" "$cache/current"
  echo "$list" >"$cache/current.list.new"
  mv -f -- "$cache/current.list.new" "$cache/current.list"
  say "done: $list"
  echo "$list"
  exit 0
}

# A newer libzstd built earlier in place of the installed version.
if [[ ! -f $zstd/complete && -s $newer_choice && -f $cache/$(<"$newer_choice")/complete ]]; then
  zstd=$cache/$(<"$newer_choice")
fi
if [[ -f $base/complete && -f $zstd/complete ]]; then
  say "reusing $base and $zstd"
  finish "$base" "$zstd"
fi

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# --- the sources, through apt state of our own ------------------------------
# make_apt_state DIR: the folders of an apt state of our own in DIR.
make_apt_state() {
  mkdir -p "$1/sources.list.d" "$1/lists/partial" "$1/archives/partial" "$1/cache"
}
apt_dir=$cache/apt
make_apt_state "$apt_dir"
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
# apt_options DIR: the options that make apt use the state in DIR alone.
apt_options() {
  printf '%s\n' -o "Dir::Etc::SourceList=$1/sources.list" \
    -o "Dir::Etc::SourceParts=$1/sources.list.d" -o "Dir::State::Lists=$1/lists" \
    -o "Dir::Cache=$1/cache" -o "Dir::Cache::Archives=$1/archives" \
    -o "APT::Sandbox::User=$(id -un)"
}
mapfile -t apt_options < <(apt_options "$apt_dir")
# apt's and dpkg-source's chatter goes to a log, shown when a step fails.
apt_log=$work/apt.log
# apt_get_in DIR ARGS...: apt-get with the state in DIR.
apt_get_in() {
  local options
  mapfile -t options < <(apt_options "$1")
  shift
  if ! apt-get "${options[@]}" -q "$@" >>"$apt_log" 2>&1; then
    tail -n 20 "$apt_log" >&2
    return 1
  fi
}
apt_get() { apt_get_in "$apt_dir" "$@"; }
# The source indexes, fetched once a run, when a set is to be built.
indexes_fetched=
fetch_indexes() {
  [[ -z $indexes_fetched ]] || return 0
  say "fetching the source indexes"
  apt_get update && indexes_fetched=1
}

# fetch PACKAGE VERSION: the source package at the version installed here,
# or the archive's newest when that version has left the archive.
fetch() {
  if ! (cd "$work" && apt_get source --only-source "$1=$2" 2>/dev/null); then
    say "$1 $2 is no longer in the archive; taking its newest version"
    (cd "$work" && apt_get source --only-source "$1")
  fi
}

# cmake_build NAME SOURCE_DIR PREFIX ARGS...: configures, builds and installs
# one CMake project into PREFIX with the MinGW toolchain.
cmake_build() {
  local name=$1 source=$2 prefix=$3
  shift 3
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

# source_dir DIR NAME: the unpacked source tree apt left in DIR.
source_dir() {
  find "$1" -mindepth 1 -maxdepth 1 -type d -name "$2-*" | head -n 1
}

# --- libzstd, in a prefix of its own ----------------------------------------
# Where this release's archive lists a fixed libzstd but does not deliver its
# source (1.5.4+dfsg2-5+deb12u1 on these machines), the next release's
# newer one carries the decoder's fixes too: the same archives as this
# system's, under that release's suite (newer_suite), checked with its keys,
# which debian-archive-keyring holds.

# newer_sources: the system's archives of this release as source archives of
# the newer suite (deb822 files and the one-line list alike).
newer_sources() {
  local codename list
  codename=$(sed -n "s/^VERSION_CODENAME=//p" /etc/os-release)
  [[ -n $codename ]] || return 1
  make_apt_state "$newer_apt_dir"
  rm -f "$newer_apt_dir"/sources.list.d/*.sources
  : >"$newer_apt_dir/sources.list"
  if [[ -f /etc/apt/sources.list ]]; then
    awk -v codename="$codename" -v suite="$newer_suite" -v keyring="$keyring" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) != codename) next
        line = "deb-src [signed-by=" keyring "] " $i " " suite
        for (j = i + 2; j <= NF; j++) line = line " " $j
        print line
      }' /etc/apt/sources.list >"$newer_apt_dir/sources.list"
  fi
  for list in /etc/apt/sources.list.d/*.sources; do
    [[ -f $list ]] || continue
    awk -v codename="$codename" -v suite="$newer_suite" -v keyring="$keyring" '
      BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; components = ""; ours = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          split($i, pair, /:[ \t]*/)
          value = substr($i, index($i, ":") + 1); sub(/^[ \t]+/, "", value)
          if (pair[1] == "URIs") uris = value
          if (pair[1] == "Components") components = value
          if (pair[1] == "Suites") {
            n = split(value, suites, /[ \t]+/)
            for (j = 1; j <= n; j++) if (suites[j] == codename) ours = 1
          }
        }
        if (ours && uris != "") {
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n\n",
                 uris, suite, components, keyring
        }
      }' "$list" >"$newer_apt_dir/sources.list.d/$(basename "$list")"
  done
  grep -qs . "$newer_apt_dir/sources.list" "$newer_apt_dir"/sources.list.d/*.sources
}

# fetch_newer_zstd DIR: the newest libzstd source of the newer suite that is
# newer than the installed version and delivered, unpacked into DIR; prints
# its version. Fails when there is none.
fetch_newer_zstd() {
  local dir=$1 options version
  newer_sources || return 1
  say "fetching the $newer_suite source indexes"
  apt_get_in "$newer_apt_dir" update || return 1
  mapfile -t options < <(apt_options "$newer_apt_dir")
  while read -r version; do
    dpkg --compare-versions "$version" gt "$zstd_version" || continue
    if (cd "$dir" && apt_get_in "$newer_apt_dir" source --only-source "libzstd=$version"); then
      echo "$version"
      return 0
    fi
    say "the $newer_suite archive lists libzstd $version but does not deliver it"
  done < <(apt-cache "${options[@]}" showsrc libzstd | sed -n 's/^Version: //p' | sort -V -r)
  return 1
}

build_zstd() {
  local prefix=$zstd src=$work/zstd older="" newer=""
  rm -rf -- "$prefix"
  # The installed version carries the decoder's security fixes. The archive
  # may list it and still not deliver its files; then the newer suite's
  # source, which has them too, is built in its place. An older source would
  # lack those fixes, so it is taken only when asked for, and its prefix is
  # named by what was built.
  if ! fetch_indexes; then
    say "the archive cannot be reached; the Windows build goes without zstd"
    return 1
  fi
  mkdir -p "$src"
  if ! (cd "$src" && apt_get source --only-source "libzstd=$zstd_version" 2>/dev/null); then
    say "the archive does not deliver libzstd $zstd_version, the version installed here"
    rm -rf -- "$src" && mkdir -p "$src"
    if newer=$(fetch_newer_zstd "$src"); then
      say "building libzstd $newer, from $newer_suite, in its place"
      prefix=$cache/zstd-${newer}_r$zstd_recipe
      rm -rf -- "$prefix"
    elif [[ ${WINDOWS_DEPS_OLDER_ZSTD:-} != 1 ]]; then
      say "not building an older libzstd, which may lack that version's fixes" \
        "(WINDOWS_DEPS_OLDER_ZSTD=1 allows it); the Windows build goes without zstd"
      return 1
    else
      rm -rf -- "$src" && mkdir -p "$src"
      older=$(apt-cache "${apt_options[@]}" showsrc libzstd | sed -n 's/^Version: //p' |
        sort -V -r | while read -r v; do
          dpkg --compare-versions "$v" lt "$zstd_version" && echo "$v"
        done | head -n 1)
      if [[ -z $older ]]; then
        say "the archive has no older libzstd either; the Windows build goes without zstd"
        return 1
      fi
      say "WINDOWS_DEPS_OLDER_ZSTD=1: building libzstd $older instead"
      prefix=$cache/zstd-${older}_r$zstd_recipe
      if [[ -f $prefix/complete ]]; then
        zstd=$prefix
        return 0
      fi
      rm -rf -- "$prefix"
      (cd "$src" && apt_get source --only-source "libzstd=$older") || exit 1
    fi
  fi
  mkdir -p "$prefix"
  (cd "$src" && ls -- *.dsc) >"$prefix/sources"
  # CMake reads this and takes such a libzstd for Debug builds only.
  if [[ -n $older ]]; then
    echo "libzstd $older was built in place of $zstd_version, the version installed here," \
      "whose source the archive did not deliver" >"$prefix/older-than-installed"
  fi
  # The library alone, static: no programs, no tests, no threads (decoding
  # and the single-threaded encoder need none), no decoders for the formats
  # of before zstd 0.8 (no publisher writes them).
  cmake_build zstd "$(source_dir "$src" libzstd)/build/cmake" "$prefix" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=OFF \
    -DZSTD_LEGACY_SUPPORT=OFF || exit 1
  touch "$prefix/complete"
  zstd=$prefix
  [[ -z $newer ]] || basename "$prefix" >"$newer_choice"
}

if [[ ! -f $zstd/complete ]]; then
  build_zstd || zstd=
fi
if [[ -f $base/complete ]]; then
  say "reusing $base"
  finish "$base" ${zstd:+"$zstd"}
fi

# --- libcurl, GoogleTest and cpp-httplib, in their prefix ----------------------
rm -rf -- "$base"
prefix=$base
fetch_indexes
fetch curl "$curl_version"
fetch cpp-httplib "$httplib_version"

mkdir -p "$prefix"
# What was really built, for the record.
(cd "$work" && ls -- *.dsc) >"$prefix/sources"

# --- libcurl ------------------------------------------------------------------
curl_source=$(source_dir "$work" curl)
# HTTP only, TLS through Schannel, none of the optional libraries: the
# updater speaks http and https and needs nothing else.
cmake_build curl "$curl_source" "$prefix" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON \
  -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNICODE=ON

# --- GoogleTest -----------------------------------------------------------------
cmake_build googletest /usr/src/googletest "$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# --- cpp-httplib ----------------------------------------------------------------
httplib_source=$(source_dir "$work" cpp-httplib)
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
finish "$base" ${zstd:+"$zstd"}
