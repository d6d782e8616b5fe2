#!/usr/bin/env bash
# Produces every C and C++ library mirelo links, as static archives, in a cached prefix.
#
#   scripts/build-deps.sh TARGET        TARGET: linux-amd64, linux-arm64 or windows-amd64
#
# The last line of standard output is the prefix (lib/ and include/), for
# -DMIRELO_DEPS_PREFIX=...; progress goes to standard error. The prefix lives under
# ${XDG_CACHE_HOME:-$HOME/.cache}/mirelo/deps/TARGET-KEY, where KEY hashes
# the recipe and the versions of the Debian packages used, so a second run is a quick
# cache hit and any change to the recipe or a package rebuilds.
#
# What comes from where (linux-amd64, and linux-arm64 cross-built with g++-aarch64-linux-gnu):
#   libcurl        Debian's source package, built here: HTTP(S) only, OpenSSL, names resolved
#                  by c-ares (a static program cannot load the C library's NSS modules), and
#                  OpenSSL's configuration file never loaded
#   OpenSSL, zlib, libyaml, libidn2 (+ libunistring), c-ares
#                  the static archives Debian's -dev packages ship (for arm64 the multiarch
#                  :arm64 packages), copied into the prefix with their headers
#   toml++, CLI11, nlohmann/json, GoogleTest (arm64 only: its :arm64 archives)
#                  header-only, from Debian's -dev packages (toml++ with TOML_HEADER_ONLY=1)
#
# What comes from where (windows-amd64, cross-built with Debian's MinGW-w64, posix threads):
#   libcurl        Debian's source package, built here: HTTP(S) only over Schannel
#   libidn2 (with its bundled libunistring parts), libyaml
#                  Debian's source packages, built here
#   GoogleTest     the sources Debian's googletest package installs, built here (unit tests)
#   zlib           the static archive of libz-mingw-w64-dev
#   toml++, CLI11, nlohmann/json
#                  header-only, copied from the Linux -dev packages into the prefix
#   SHA-256 comes from the system (BCrypt), so there is no OpenSSL.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:-}
case "$target" in
  linux-amd64 | linux-arm64 | windows-amd64) ;;
  *) echo "usage: scripts/build-deps.sh linux-amd64|linux-arm64|windows-amd64" >&2; exit 2 ;;
esac

log() { printf 'build-deps: %s\n' "$*" >&2; }
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
jobs=$(nproc 2>/dev/null || echo 2)

# Linux targets: the compiler and Debian's multiarch folder of the target's archives.
case "$target" in
  linux-arm64) multiarch=aarch64-linux-gnu cross_prefix=aarch64-linux-gnu- ;;
  *) multiarch=$(gcc -print-multiarch) cross_prefix="" ;;
esac
system_lib=/usr/lib/$multiarch
# Debian's -dev packages whose static archives are linked as shipped (arm64: the :arm64 ones).
static_packages=(libssl-dev zlib1g-dev libyaml-dev libidn2-dev libunistring-dev libc-ares-dev)
static_archives=(libssl.a libcrypto.a libz.a libyaml.a libidn2.a libunistring.a libcares.a)
# Their headers, copied beside the archives so a cross build never sees the build machine's.
static_headers=(openssl zlib.h zconf.h yaml.h idn2.h unistr.h unitypes.h unistring ares.h
  ares_build.h ares_dns.h ares_nameser.h ares_rules.h ares_version.h CLI nlohmann toml++)
arch_headers=(openssl)
if [[ "$target" == linux-arm64 ]]; then
  static_packages=("${static_packages[@]/%/:arm64}" libgtest-dev:arm64)
  static_archives+=(libgtest.a libgtest_main.a)
  static_headers+=(gtest)
fi

# The recipe: what the cache key covers besides the package versions. Bump the revision
# when a build step changes in a way these lists do not show.
recipe_revision=2
# A static libcurl that speaks HTTP and HTTPS over OpenSSL and nothing else; the trust
# anchors are the roots mirelo embeds, so no CA bundle or path is compiled in.
curl_options=(
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON
  -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_CA_BUNDLE=none
  -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_CRYPTO_AUTH=ON -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_PROGRESS_METER=ON
  -DENABLE_ARES=ON -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
)

# The same feature set over Windows' own TLS (Schannel); mirelo hands it the embedded roots
# as the only trust anchors, so the system's CA store is never consulted either.
windows_curl_options=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none
  -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_CRYPTO_AUTH=ON -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_PROGRESS_METER=ON
)
mingw=x86_64-w64-mingw32
# Built from Debian's source packages for Windows besides curl.
windows_sources=(libidn2 libyaml)
windows_packages=(libz-mingw-w64-dev googletest libcli11-dev nlohmann-json3-dev libtomlplusplus-dev)

package_version() { dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -n1 || true; }
source_version() { apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n1; }

# apt-get source needs a deb-src entry for the release this machine runs.
ensure_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  log "adding deb-src entries mirroring the deb entries"
  local list=/etc/apt/sources.list.d/mirelo-deb-src
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list.sources" >/dev/null
  else
    grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo tee "$list.list" >/dev/null
  fi
  $sudo apt-get update >&2
}

# The source entries come first so the version below is one that apt-get source can fetch.
ensure_deb_src
curl_version=$(apt-cache policy libcurl4 2>/dev/null | awk '/Candidate:/ {print $2}')
if [[ -z "$curl_version" || "$curl_version" == "(none)" ]]; then
  echo "error: apt knows no candidate version of libcurl4" >&2
  exit 1
fi

key_input=$(
  echo "target=$target revision=$recipe_revision archives=${static_archives[*]}"
  if [[ "$target" == windows-amd64 ]]; then
    echo "curl=$curl_version options=${windows_curl_options[*]} gcc=$($mingw-gcc-posix -dumpfullversion)"
    cat "$root/cmake/toolchain-mingw-w64.cmake"
    for package in "${windows_sources[@]}"; do echo "$package=$(source_version "$package")"; done
    for package in "${windows_packages[@]}"; do echo "$package=$(package_version "$package")"; done
  else
    echo "curl=$curl_version options=${curl_options[*]} gcc=$(${cross_prefix}gcc -dumpfullversion)"
    echo "headers=${static_headers[*]}"
    [[ -z "$cross_prefix" ]] || cat "$root/cmake/toolchain-aarch64-linux-gnu.cmake"
    for package in "${static_packages[@]}"; do echo "$package=$(package_version "$package")"; done
  fi
)
key=$(printf '%s' "$key_input" | sha256sum | cut -c1-16)
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/mirelo/deps"
prefix="$cache_root/$target-$key"

cache_hit() {
  [[ -f "$prefix/.complete" ]] || return 1
  touch "$prefix/.complete"  # marks the prefix as in use, for the pruning below
  log "cached: $prefix"
  echo "$prefix"
}
cache_hit && exit 0
mkdir -p "$cache_root"
# One build per target at a time; whoever waited finds the prefix finished.
exec 9>"$cache_root/.$target.lock"
flock 9
cache_hit && exit 0

# Runs one step with its output in a log file, shown only when the step fails.
timed() {
  local name=$1
  shift
  local start=$SECONDS step_log
  step_log="$work/step-$((++step_count)).log"
  log "$name: start"
  if ! "$@" >"$step_log" 2>&1; then
    tail -n 40 "$step_log" >&2
    echo "error: $name failed (full log above, last 40 lines)" >&2
    exit 1
  fi
  log "$name: done in $((SECONDS - start)) s"
}
step_count=0

build_curl() {
  local work=$1
  (cd "$work" && apt-get source --only-source "curl=$curl_version")
  local source
  source=$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n1)
  # These two Debian patches only rename the library for the GnuTLS and NSS flavours.
  local patch
  for patch in 99_nss.patch 90_gnutls.patch; do
    if [[ -f "$source/debian/patches/$patch" ]]; then
      (cd "$source" && patch -R -p1 --silent <"debian/patches/$patch")
    fi
  done
  local cross=()
  if [[ -n "$cross_prefix" ]]; then
    cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake")
  fi
  # OpenSSL and c-ares are the archives and headers copied into the prefix just before.
  cmake -S "$source" -B "$work/curl-build" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix.partial" \
    "${cross[@]}" "${curl_options[@]}" -DOPENSSL_ROOT_DIR="$prefix.partial" \
    -DOPENSSL_INCLUDE_DIR="$prefix.partial/include" -DOPENSSL_SSL_LIBRARY="$prefix.partial/lib/libssl.a" \
    -DOPENSSL_CRYPTO_LIBRARY="$prefix.partial/lib/libcrypto.a" \
    -DCARES_INCLUDE_DIR="$prefix.partial/include" -DCARES_LIBRARY="$prefix.partial/lib/libcares.a"
  cmake --build "$work/curl-build" -j"$jobs"
  cmake --install "$work/curl-build"
}

copy_static_archives() {
  mkdir -p "$prefix.partial/lib"
  local archive
  for archive in "${static_archives[@]}"; do
    if [[ ! -f "$system_lib/$archive" ]]; then
      echo "error: $system_lib/$archive is missing (scripts/install-deps.sh installs it)" >&2
      exit 1
    fi
    cp "$system_lib/$archive" "$prefix.partial/lib/"
  done
  mkdir -p "$prefix.partial/include"
  local header
  for header in "${static_headers[@]}"; do
    cp -r "/usr/include/$header" "$prefix.partial/include/"
  done
  # The parts of a header set that differ by architecture live in the multiarch folder.
  for header in "${arch_headers[@]}"; do
    cp -r "/usr/include/$multiarch/$header" "$prefix.partial/include/"
  done
}

# Debian's source of one package, unpacked with its patches under $work; prints the folder.
# (The steps run in a context where set -e does not apply, hence the explicit returns.)
fetch_source() {
  local work=$1 package=$2 version=$3 folder
  (cd "$work" && apt-get source --only-source "$package=$version" >&2) || return 1
  folder=$(find "$work" -maxdepth 1 -type d -name "$package-*" | head -n1)
  [[ -n "$folder" ]] || return 1
  echo "$folder"
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.partial" -DBUILD_SHARED_LIBS=OFF "$@"
}

build_windows_curl() {
  local work=$1 source patch
  source=$(fetch_source "$work" curl "$curl_version") || return 1
  for patch in 99_nss.patch 90_gnutls.patch; do
    if [[ -f "$source/debian/patches/$patch" ]]; then
      (cd "$source" && patch -R -p1 --silent <"debian/patches/$patch") || return 1
    fi
  done
  cross_cmake -S "$source" -B "$work/curl-build" "${windows_curl_options[@]}" || return 1
  cmake --build "$work/curl-build" -j"$jobs" || return 1
  cmake --install "$work/curl-build"
}

# libidn2 with the parts of libunistring it bundles: gl, then unistring, then lib.
build_windows_idn2() {
  local work=$1 source part
  source=$(fetch_source "$work" libidn2 "$(source_version libidn2)") || return 1
  (cd "$source" && ./configure --host=$mingw CC=$mingw-gcc-posix CFLAGS="-O2 -D_WIN32_WINNT=0x0A00" \
    --prefix="$prefix.partial" --disable-shared --enable-static --without-libunistring-prefix \
    --disable-doc --disable-nls --disable-valgrind-tests --disable-gcc-warnings) || return 1
  for part in gl unistring lib; do make -C "$source/$part" -j"$jobs" || return 1; done
  make -C "$source/lib" install
}

build_windows_yaml() {
  local work=$1 source
  source=$(fetch_source "$work" libyaml "$(source_version libyaml)") || return 1
  cross_cmake -S "$source" -B "$work/yaml-build" -DBUILD_TESTING=OFF -DINSTALL_CMAKE_DIR=lib/cmake/yaml || return 1
  cmake --build "$work/yaml-build" -j"$jobs" || return 1
  cmake --install "$work/yaml-build"
}

build_windows_gtest() {
  local work=$1
  cross_cmake -S /usr/src/googletest -B "$work/gtest-build" -DBUILD_GMOCK=OFF || return 1
  cmake --build "$work/gtest-build" -j"$jobs" || return 1
  cmake --install "$work/gtest-build"
}

copy_windows_system_parts() {
  mkdir -p "$prefix.partial/lib" "$prefix.partial/include" || return 1
  cp "/usr/$mingw/lib/libz.a" "$prefix.partial/lib/" || return 1
  cp "/usr/$mingw/include/zlib.h" "/usr/$mingw/include/zconf.h" "$prefix.partial/include/" || return 1
  cp -r /usr/include/CLI /usr/include/nlohmann /usr/include/toml++ "$prefix.partial/include/"
}

rm -rf "$prefix.partial"
work=$(mktemp -d)
trap 'rm -rf "$work" "$prefix.partial"' EXIT
log "building into $prefix ($jobs jobs)"
if [[ "$target" == windows-amd64 ]]; then
  timed "zlib and header-only libraries" copy_windows_system_parts
  timed "libyaml from source" build_windows_yaml "$work"
  timed "libidn2 from source" build_windows_idn2 "$work"
  timed "GoogleTest from source" build_windows_gtest "$work"
  timed "libcurl $curl_version from source (Schannel)" build_windows_curl "$work"
else
  timed "static archives and headers from Debian (${static_packages[*]})" copy_static_archives
  timed "libcurl $curl_version from source" build_curl "$work"
fi
touch "$prefix.partial/.complete"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
# Prefixes of earlier recipes or package versions that no build asked for in 30 days.
find "$cache_root" -mindepth 2 -maxdepth 2 -path "$cache_root/$target-*/.complete" -mtime +30 -printf '%h\0' |
  xargs -0 -r rm -rf
log "finished in $SECONDS s"
echo "$prefix"
