#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# Idempotent and quick when everything is present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 ca-certificates
  libcli11-dev libssl-dev libtomlplusplus-dev libyaml-dev
  nlohmann-json3-dev zlib1g-dev libidn2-dev libunistring-dev libc-ares-dev dpkg-dev libcpp-httplib-dev
  libgtest-dev
  unzip zip openssl binutils strace clang-format
  python3-fusepy
)
if [[ "${1:-}" == "--bench" ]]; then packages+=(hyperfine nginx time); fi
if [[ "${1:-}" == "--fuzz" ]]; then packages+=(clang-16 libclang-rt-16-dev); fi
# The Windows build: MinGW-w64 (posix threads), its zlib, windres, and Wine to run the tests.
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
             binutils-mingw-w64-x86-64 wine64 googletest)
fi
# linux-arm64: the cross compiler, Debian's arm64 static archives (multiarch) and qemu-user to
# run the tests.
if [[ "${1:-}" == "--arm64" ]]; then
  packages+=(g++-aarch64-linux-gnu qemu-user-static libssl-dev:arm64 zlib1g-dev:arm64
             libyaml-dev:arm64 libidn2-dev:arm64 libunistring-dev:arm64 libc-ares-dev:arm64
             libgtest-dev:arm64)
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
if [[ "${1:-}" == "--arm64" ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
  $sudo apt-get update >&2
fi

# Installed for the architecture asked for (name:arch), else for this machine's or for all;
# with arm64 added, a name alone may stand for two packages.
installed() {
  local name=${1%%:*} arch=${1#*:}
  [[ "$arch" == "$1" ]] && arch=$(dpkg --print-architecture)
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -qE "^install ok installed ($arch|all)$"
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}" >&2
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2; then
  $sudo apt-get update >&2
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi
