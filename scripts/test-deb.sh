#!/usr/bin/env bash
# Builds the Debian package with CPack, installs it with dpkg, runs the installed
# program, and removes the package again; fails on any step that goes wrong.
#
#   scripts/test-deb.sh [BUILD_DIR]        (default: build/deb; needs root or sudo)
#
# The build is a Release build without tests, installed under /usr. The package must
# not be installed beforehand: the script refuses to replace an installation it did not make.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/deb}
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
log() { printf 'test-deb: %s\n' "$*" >&2; }
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' mirelo 2>/dev/null | grep -q 'install ok installed'; then
  fail "the package mirelo is installed already; remove it first (dpkg -r mirelo)"
fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRELO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j2
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$(find "$build" -maxdepth 1 -name "mirelo_${version}_*.deb" | head -n1)
[[ -n "$deb" ]] || fail "cpack wrote no mirelo_${version}_*.deb into $build"
log "package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\):/test-deb:   \1:/p' >&2

# From here on the package is installed; take it away again whatever happens.
removed=0
cleanup() { [[ $removed -eq 1 ]] || $sudo dpkg -r mirelo >/dev/null 2>&1 || true; }
trap cleanup EXIT
$sudo dpkg -i "$deb" >/dev/null

expected="mirelo $version"
actual=$(/usr/bin/mirelo --version)
[[ "$actual" == "$expected" ]] || fail "/usr/bin/mirelo --version printed '$actual', expected '$expected'"
log "installed: $actual"
installed_files=(
  /usr/bin/mirelo
  /usr/share/man/man1/mirelo.1
  /usr/share/bash-completion/completions/mirelo
  /usr/share/zsh/vendor-completions/_mirelo
  /usr/share/fish/vendor_completions.d/mirelo.fish
  /usr/share/doc/mirelo/TODO.txt
)
for file in "${installed_files[@]}"; do
  [[ -f "$file" ]] || fail "$file is missing after dpkg -i"
  dpkg -S "$file" >/dev/null || fail "$file does not belong to the package"
done

$sudo dpkg -r mirelo >/dev/null
removed=1
for file in "${installed_files[@]}"; do
  [[ ! -e "$file" ]] || fail "$file is still there after dpkg -r"
done
if dpkg-query -W -f='${Status}' mirelo 2>/dev/null | grep -q 'install ok installed'; then
  fail "dpkg still lists mirelo as installed"
fi
log "installed, ran and removed cleanly"
