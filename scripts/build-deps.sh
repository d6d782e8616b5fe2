#!/usr/bin/env bash
# Produces every C and C++ library mirelo links, as static archives, in a cached prefix.
#
#   scripts/build-deps.sh TARGET        TARGET: linux-amd64
#
# The last line of standard output is the prefix (lib/ and include/), for
# -DMIRELO_DEPS_PREFIX=...; progress goes to standard error. The prefix lives under
# ${XDG_CACHE_HOME:-$HOME/.cache}/mirelo/deps/TARGET-KEY, where KEY hashes
# the recipe and the versions of the Debian packages used, so a second run is a quick
# cache hit and any change to the recipe or a package rebuilds.
#
# What comes from where (linux-amd64):
#   libcurl        Debian's source package, built here: HTTP(S) only, OpenSSL, nothing else
#   OpenSSL, zlib, libyaml, libidn2 (+ libunistring)
#                  the static archives Debian's -dev packages ship, copied into the prefix
#   toml++, CLI11, nlohmann/json
#                  header-only, from Debian's -dev packages (toml++ with TOML_HEADER_ONLY=1)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:-}
case "$target" in
  linux-amd64) ;;
  *) echo "usage: scripts/build-deps.sh linux-amd64" >&2; exit 2 ;;
esac

log() { printf 'build-deps: %s\n' "$*" >&2; }
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
jobs=$(nproc 2>/dev/null || echo 2)

multiarch=$(gcc -print-multiarch)
system_lib=/usr/lib/$multiarch
# Debian's -dev packages whose static archives are linked as shipped.
static_packages=(libssl-dev zlib1g-dev libyaml-dev libidn2-dev libunistring-dev)
static_archives=(libssl.a libcrypto.a libz.a libyaml.a libidn2.a libunistring.a)

# The recipe: what the cache key covers besides the package versions. Bump the revision
# when a build step changes in a way these lists do not show.
recipe_revision=1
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
)

package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }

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
  echo "curl=$curl_version options=${curl_options[*]} gcc=$(gcc -dumpfullversion)"
  for package in "${static_packages[@]}"; do echo "$package=$(package_version "$package")"; done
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
  cmake -S "$source" -B "$work/curl-build" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix.partial" \
    "${curl_options[@]}"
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
}

rm -rf "$prefix.partial"
work=$(mktemp -d)
trap 'rm -rf "$work" "$prefix.partial"' EXIT
log "building into $prefix ($jobs jobs)"
timed "static archives from Debian (${static_packages[*]})" copy_static_archives
timed "libcurl $curl_version from source" build_curl "$work"
touch "$prefix.partial/.complete"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
# Prefixes of earlier recipes or package versions that no build asked for in 30 days.
find "$cache_root" -mindepth 2 -maxdepth 2 -path "$cache_root/$target-*/.complete" -mtime +30 -printf '%h\0' |
  xargs -0 -r rm -rf
log "finished in $SECONDS s"
echo "$prefix"
