#!/usr/bin/env bash
# Builds mirelo and runs the whole test suite (unit and end-to-end).
# With --sanitize, builds and runs everything under ASan + UBSan instead; with --tsan, the
# unit tests and the transfer end-to-end tests under ThreadSanitizer (the code with threads).
# With --windows, cross-builds the Windows executables and runs the suite under Wine; with
# --arm64, cross-builds for linux-arm64 and runs the suite under qemu-user. The stand-in
# servers stay native in both, so the default (Linux) build is made first.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
usage() {
  echo "usage: scripts/test.sh [--sanitize | --tsan | --windows | --arm64]" >&2
  exit 2
}
# A mistyped flag must not quietly run the default suite instead.
[[ $# -le 1 ]] || usage
case "${1:-}" in
  "") ;;
  --sanitize) preset=sanitize ;;
  --tsan) preset=tsan ;;
  --windows) preset=windows ;;
  --arm64) preset=linux-arm64 ;;
  *) usage ;;
esac
if [[ "$preset" == windows || "$preset" == linux-arm64 ]]; then
  scripts/install-deps.sh "$1"
  cmake --preset default -DMIRELO_WERROR="${MIRELO_WERROR:-OFF}" >/dev/null
  cmake --build --preset default --target theme-api-standin release-standin
else
  scripts/install-deps.sh
fi
cmake --preset "$preset" -DMIRELO_WERROR="${MIRELO_WERROR:-OFF}" >/dev/null
if [[ "$preset" == tsan ]]; then
  # Only what the threaded tests run: a whole ThreadSanitizer build would not fit CI's time.
  cmake --build --preset tsan --target mirelo mirelo_unit_tests theme-api-standin
  ctest --preset tsan -E '^(e2e|release)\.'
  ctest --preset tsan -R '^e2e\.test_transfers$'
else
  cmake --build --preset "$preset"
  ctest --preset "$preset"
fi
