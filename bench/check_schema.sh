#!/usr/bin/env bash
# theme check on one section file made of repeated, faulty {% schema %} blocks (one finding
# each, every finding needing its line number), at 0.5, 1, 2, 4 and 5 MiB. A linear check
# keeps the time per MiB flat; counting each block's line from the start of the file made
# it grow with the size (quadratic). `grep -c` over the same files is the linear reference.
#
#   bench/check_schema.sh [path/to/mirelo]      (default: build/default/mirelo, or $MIRELO_BIN)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${MIRELO_BIN:-$root/build/default/mirelo}}
bin=$(realpath "$bin")
[[ -x "$bin" ]] || { echo "no executable at $bin; build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An empty home and CI set: no configuration file is found and no automatic update runs.
export HOME="$work" CI=1
unset THEME_AUTHORIZATION THEME_TOKEN_FILE THEME_API_BASE_URL THEME_STORE THEME_NAME THEME_PREVIEW_URL

python3 - "$bin" "$work" "${RUNS:-3}" <<'PY'
import resource, subprocess, sys, time
from pathlib import Path

binary, work, runs = sys.argv[1], Path(sys.argv[2]), int(sys.argv[3])
block = b"{% schema %}\n[1,]\n{% endschema %}\n"  # an invalid body: one finding per block
limit = 5 * 1024 * 1024                             # the theme file size limit


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def best(command):
    """Best wall time and best CPU time (user + system; steadier on a shared machine)."""
    walls, cpus = [], []
    for _ in range(runs):
        start, cpu = time.perf_counter(), cpu_of_children()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        cpus.append(cpu_of_children() - cpu)
    return min(walls), min(cpus)


rows = []
for mib in (0.5, 1, 2, 4, 5):
    theme = work / f"theme-{mib}"
    section = theme / "sections" / "blocks.liquid"
    section.parent.mkdir(parents=True)
    (theme / "layout").mkdir()
    (theme / "layout" / "theme.liquid").write_text("{{ content_for_layout }}\n")
    section.write_bytes(block * (min(int(mib * 1024 * 1024), limit) // len(block)))
    size = section.stat().st_size / (1024 * 1024)
    (wall, cpu) = best([binary, "theme", "check", "--no-auto-update", "--path", str(theme)])
    (grep_wall, grep_cpu) = best(["grep", "-c", "endschema", str(section)])
    rows.append((size, wall, cpu))
    print(f"{size:5.2f} MiB  check wall {wall:7.3f} s, cpu {cpu:7.3f} s = {cpu / size:6.3f} s/MiB   "
          f"grep cpu {grep_cpu:6.3f} s = {grep_cpu / size:6.3f} s/MiB")

(small, small_wall, small_cpu), (large, large_wall, large_cpu) = rows[0], rows[-1]
print(f"check per MiB at {large:.2f} MiB / at {small:.2f} MiB: cpu {(large_cpu / large) / (small_cpu / small):.2f}, "
      f"wall {(large_wall / large) / (small_wall / small):.2f}  (flat: about 1; quadratic: about {large / small:.0f})")
PY
