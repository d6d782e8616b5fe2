#!/usr/bin/env bash
# Builds the release binaries of one version and writes the release manifest.
#
#   scripts/release.sh [--dist DIR] VERSION [TARGET...]
#
# TARGET: linux-amd64, linux-arm64, windows-amd64; all three when none is given.
#
# DIR (default dist/) becomes a release base that any static web server can serve:
#   DIR/VERSION/mirelo-TARGET[.exe]     the assets
#   DIR/VERSION/manifest.json           {"version", "assets": [{"file", "bytes", "sha256"}]}
#   DIR/latest/manifest.json            the same manifest, which `mirelo update` reads
# Each target is built in build/release-TARGET-VERSION with the flags and the one link policy of
# every mirelo build, then stripped of debug sections.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dist="$root/dist"
if [[ "${1:-}" == "--dist" ]]; then
  dist=$(mkdir -p "$2" && cd "$2" && pwd)
  shift 2
fi
version=${1:-}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(linux-amd64 linux-arm64 windows-amd64)

if [[ ! "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]; then
  echo "usage: scripts/release.sh [--dist DIR] VERSION [TARGET...]  (VERSION like 1.2.3)" >&2
  exit 2
fi

log() { printf 'release: %s\n' "$*" >&2; }

asset_name() {
  case "$1" in
    linux-amd64) echo "mirelo-linux-amd64" ;;
    linux-arm64) echo "mirelo-linux-arm64" ;;
    windows-amd64) echo "mirelo-windows-amd64.exe" ;;
    *) echo "error: unknown release target $1" >&2; exit 2 ;;
  esac
}

build_target() {
  local target=$1 build="$root/build/release-$1-$version"
  local deps
  deps=$("$root/scripts/build-deps.sh" "$target" | tail -n1)
  log "$target: building $version in $build"
  # Windows and arm64 are cross-built; their tools carry the target's prefix.
  local cross=() objcopy=objcopy program=mirelo
  case "$target" in
    windows-*)
      cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake")
      objcopy=x86_64-w64-mingw32-objcopy
      program=mirelo.exe
      ;;
    linux-arm64)
      cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake")
      objcopy=aarch64-linux-gnu-objcopy
      ;;
  esac
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TESTS=OFF "${cross[@]}" \
    -DMIRELO_TARGET="$target" -DMIRELO_DEPS_PREFIX="$deps" -DMIRELO_VERSION="$version" >&2
  cmake --build "$build" --target mirelo >&2
  local asset
  asset=$(asset_name "$target")
  "$objcopy" --strip-debug "$build/$program" "$dist/$version/$asset.partial"
  mv "$dist/$version/$asset.partial" "$dist/$version/$asset"
}

mkdir -p "$dist/$version" "$dist/latest"
entries=()
for target in "${targets[@]}"; do
  build_target "$target"
  asset=$(asset_name "$target")
  bytes=$(stat -c %s "$dist/$version/$asset")
  digest=$(sha256sum "$dist/$version/$asset" | cut -d' ' -f1)
  entries+=("{\"file\":\"$asset\",\"bytes\":$bytes,\"sha256\":\"$digest\"}")
  log "$target: $asset, $bytes bytes, sha256 $digest"
done

manifest="{\"version\":\"$version\",\"assets\":[$(IFS=,; echo "${entries[*]}")]}"
printf '%s\n' "$manifest" >"$dist/$version/manifest.json"
# The latest manifest is replaced in one step so a server never serves half of it.
printf '%s\n' "$manifest" >"$dist/latest/manifest.json.partial"
mv "$dist/latest/manifest.json.partial" "$dist/latest/manifest.json"
log "release $version written to $dist"
echo "$dist"
