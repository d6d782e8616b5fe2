#!/usr/bin/env bash
# Lets the kernel run arm64 programs through qemu-user (binfmt_misc), as the arm64 test suite
# needs: the tests start mirelo under qemu themselves, but an update makes mirelo start the
# arm64 program it downloaded (its version probe, the apply process) with a plain exec.
# Registers Debian's entry from qemu-user-static, whose "F" flag keeps the emulator usable
# inside a chroot. Idempotent; needs root the first time on a machine.
set -euo pipefail

[[ "$(uname -m)" == aarch64 ]] && exit 0
misc=/proc/sys/fs/binfmt_misc
entry=/usr/lib/binfmt.d/qemu-aarch64.conf
if [[ ! -f "$entry" ]]; then
  echo "error: $entry is missing; install qemu-user-static (scripts/install-deps.sh --arm64)" >&2
  exit 1
fi
if [[ ! -f "$misc/register" ]]; then
  mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || {
    echo "error: binfmt_misc is not mounted at $misc and cannot be mounted here (needs root)" >&2
    exit 1
  }
fi
if [[ -f "$misc/qemu-aarch64" ]]; then
  grep -q '^enabled' "$misc/qemu-aarch64" || echo 1 >"$misc/qemu-aarch64"
  exit 0
fi
cat "$entry" >"$misc/register" 2>/dev/null || {
  echo "error: cannot register qemu-aarch64 with binfmt_misc (needs root)" >&2
  exit 1
}
