#!/usr/bin/env bash
# Builds the fuzz preset and runs one libFuzzer target for a while.
#
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#
# TARGET names tests/fuzz/fuzz_TARGET.cpp (with or without the "fuzz_" prefix).
# Seeds come from tests/fuzz/corpus/fuzz_TARGET/ and are never modified; new inputs go to
# build/fuzz/corpus/fuzz_TARGET/, crashes to build/fuzz/artifacts/fuzz_TARGET/.
# Needs clang-16 and libclang-rt-16-dev (scripts/install-deps.sh --fuzz).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $# -lt 1 ]]; then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]" >&2
  echo "targets: $(cd "$root/tests/fuzz" && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ')" >&2
  exit 2
fi
target="fuzz_${1#fuzz_}"
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
if [[ ! -f "$root/tests/fuzz/$target.cpp" ]]; then
  echo "no such fuzz target: $target" >&2
  exit 2
fi

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target" -j2

build="$root/build/fuzz"
work="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$work" "$artifacts"
corpora=("$work")
if [[ -d "$root/tests/fuzz/corpus/$target" ]]; then corpora+=("$root/tests/fuzz/corpus/$target"); fi

exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "${corpora[@]}"
