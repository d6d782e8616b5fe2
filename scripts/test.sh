#!/usr/bin/env bash
# Builds mirelo and runs the whole test suite (unit and end-to-end).
# With --sanitize, builds and runs everything under ASan + UBSan instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=default
if [[ "${1:-}" == "--sanitize" ]]; then preset=sanitize; fi
cmake --preset "$preset" -DMIRELO_WERROR="${MIRELO_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
