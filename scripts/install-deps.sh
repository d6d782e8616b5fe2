#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# Idempotent and quick when everything is present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 ca-certificates
  libcli11-dev libssl-dev libtomlplusplus-dev libyaml-dev
  nlohmann-json3-dev zlib1g-dev libidn2-dev libunistring-dev dpkg-dev libcpp-httplib-dev libgtest-dev
  unzip zip openssl binutils
  python3-fusepy
)
if [[ "${1:-}" == "--bench" ]]; then packages+=(hyperfine nginx time); fi
if [[ "${1:-}" == "--fuzz" ]]; then packages+=(clang-16 libclang-rt-16-dev); fi
# The Windows build: MinGW-w64 (posix threads), its zlib, windres, and Wine to run the tests.
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
             binutils-mingw-w64-x86-64 wine64 googletest)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}" >&2
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2; then
  $sudo apt-get update >&2
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi
