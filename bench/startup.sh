#!/usr/bin/env bash
# Start-up cost: `mirelo --version` and an offline theme command (`theme open`, which
# resolves the configuration but makes no request) against /bin/true in the same run.
# Also reports what must happen before main runs: shared libraries (none for a static
# build) and the relocations the program applies to itself.
#
#   bench/startup.sh [path/to/mirelo]      (default: build/mirelo, or $MIRELO_BIN)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${MIRELO_BIN:-$root/build/mirelo}}
bin=$(realpath "$bin")
[[ -x "$bin" ]] || { echo "no executable at $bin; build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine missing: scripts/install-deps.sh --bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An empty home and CI set: no configuration file is found and no automatic update runs.
export HOME="$work" CI=1
unset THEME_AUTHORIZATION THEME_TOKEN_FILE THEME_API_BASE_URL THEME_STORE THEME_NAME THEME_PREVIEW_URL
cd "$work"

echo "executable: $bin"
echo "shared libraries loaded: $( (ldd "$bin" 2>/dev/null || true) | grep -c '=>' || true)"
echo "program interpreter: $(readelf -lW "$bin" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p' | grep . || echo none)"
# Packed (RELR) relocations are the compact form of the relative ones a position-independent
# program applies at start; the dynamic section gives their table's size in bytes.
readelf -dW "$bin" | awk '/\((RELA|RELR)SZ\)/ {print "relocation table " $2 ": " $3 " bytes"}'
echo

hyperfine --shell=none --warmup 20 --runs 200 --export-json "$work/startup.json" \
  --command-name true /bin/true \
  --command-name version "$bin --version" \
  --command-name open "$bin theme open --preview-url https://x.example/"

python3 - "$work/startup.json" <<'EOF'
import json
import sys

results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}


def cpu(name):
    # User + system time is steadier than wall time on a busy machine.
    return results[name]["user"] + results[name]["system"]


base, base_cpu = results["true"]["mean"], cpu("true")
print()
print(f"/bin/true: {base * 1000:.2f} ms wall, {base_cpu * 1000:.2f} ms cpu")
for name in ("version", "open"):
    mean = results[name]["mean"]
    print(f"{name}: {mean * 1000:.2f} ms wall = {mean / base:.2f}x /bin/true; "
          f"{cpu(name) * 1000:.2f} ms cpu = {cpu(name) / base_cpu:.2f}x (target: at most 2x)")
EOF
