#!/usr/bin/env python3
"""Writes a synthetic theme for benchmarks: about 5,000 files and 300 MB, always the same bytes.

Usage: bench/gen_theme.py DIR

The mix resembles a real storefront theme: many small Liquid, JSON and CSS files, a few
hundred images of some hundred KB, and a handful of assets just under the 5 MiB limit.
The theme passes the offline check (it has a layout, valid JSON and one schema per section).
A stamp file makes a second run with the same layout version a no-op.
"""

import json
import random
import sys
from pathlib import Path

LAYOUT_VERSION = "1"
SEED = 20240613
KIB = 1024
MIB = 1024 * KIB

WORDS = (
    "product collection cart price variant image title description section block settings "
    "header footer banner slideshow grid column row button link menu search filter sort "
    "customer account order shipping tax discount inventory vendor tag media gallery"
).split()


def prose(rng: random.Random, size: int) -> str:
    words = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        words.append(word)
        length += len(word) + 1
    return " ".join(words)[:size]


def liquid(rng: random.Random, size: int) -> str:
    lines = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        line = rng.choice(
            [
                f'<div class="{word}">{{{{ {word}.{rng.choice(WORDS)} | escape }}}}</div>',
                f"{{% if {word} %}}{prose(rng, 40)}{{% endif %}}",
                f"{{% for item in {word}s %}}{{{{ item.{rng.choice(WORDS)} }}}}{{% endfor %}}",
                f"<p>{prose(rng, 60)}</p>",
            ]
        )
        lines.append(line)
        length += len(line) + 1
    return "\n".join(lines) + "\n"


def section(rng: random.Random, size: int) -> str:
    schema = {
        "name": rng.choice(WORDS).title(),
        "settings": [{"type": "text", "id": f"{w}_{i}", "label": w.title()} for i, w in enumerate(rng.sample(WORDS, 5))],
    }
    return liquid(rng, size) + "{% schema %}\n" + json.dumps(schema, indent=2) + "\n{% endschema %}\n"


def json_text(rng: random.Random, size: int) -> str:
    entries = {}
    length = 0
    while length < size:
        key = f"{rng.choice(WORDS)}_{len(entries)}"
        entries[key] = prose(rng, rng.randint(10, 80))
        length += len(key) + len(entries[key]) + 8
    return json.dumps(entries, indent=2) + "\n"


def css(rng: random.Random, size: int) -> str:
    rules = []
    length = 0
    while length < size:
        rule = f".{rng.choice(WORDS)}-{len(rules)} {{ margin: {rng.randint(0, 40)}px; color: #{rng.randrange(16**6):06x}; }}"
        rules.append(rule)
        length += len(rule) + 1
    return "\n".join(rules) + "\n"


def plan(rng: random.Random):
    """(theme path, kind, size) for every file, in a fixed order."""
    files = []

    def add(count, path_of, kind, low, high):
        for i in range(count):
            files.append((path_of(i), kind, rng.randint(low, high)))

    add(150, lambda i: f"assets/style-{i:03}.css", "css", 2 * KIB, 60 * KIB)
    add(150, lambda i: f"assets/script-{i:03}.js", "text", 5 * KIB, 120 * KIB)
    add(200, lambda i: f"assets/icons/icon-{i:03}.svg", "text", 1 * KIB, 10 * KIB)
    add(500, lambda i: f"assets/images/photo-{i:03}.{'jpg' if i % 3 else 'png'}", "binary", 150 * KIB, 700 * KIB)
    add(30, lambda i: f"assets/fonts/font-{i:02}.woff2", "binary", 20 * KIB, 100 * KIB)
    add(12, lambda i: f"assets/video/clip-{i:02}.mp4", "binary", 4 * MIB, 5 * MIB)
    add(600, lambda i: f"sections/section-{i:03}.liquid", "section", 1 * KIB, 15 * KIB)
    add(2000, lambda i: f"snippets/group-{i // 100:02}/snippet-{i:04}.liquid", "liquid", 512, 8 * KIB)
    add(300, lambda i: f"templates/page-{i:03}.json", "json", 512, 6 * KIB)
    add(60, lambda i: f"locales/locale-{i:02}.json", "json", 10 * KIB, 80 * KIB)
    add(800, lambda i: f"blocks/block-{i:03}.liquid", "liquid", 512, 6 * KIB)
    add(200, lambda i: f"lists/list-{i:03}.json", "json", 512, 4 * KIB)
    files.append(("layout/theme.liquid", "layout", 4 * KIB))
    files.append(("layout/password.liquid", "liquid", 2 * KIB))
    files.append(("config/settings_schema.json", "json", 100 * KIB))
    files.append(("config/settings_data.json", "json", 40 * KIB))
    return files


def content(rng: random.Random, kind: str, size: int) -> bytes:
    if kind == "binary":
        return rng.randbytes(size)
    if kind == "layout":
        return ("<html>{{ content_for_header }}\n" + liquid(rng, size) + "{{ content_for_layout }}</html>\n").encode()
    makers = {"css": css, "text": prose, "liquid": liquid, "section": section, "json": json_text}
    return makers[kind](rng, size).encode()


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: gen_theme.py DIR", file=sys.stderr)
        return 2
    root = Path(sys.argv[1])
    stamp = root / ".bench-theme-version"
    if stamp.is_file() and stamp.read_text() == LAYOUT_VERSION:
        return 0
    rng = random.Random(SEED)
    total = 0
    files = plan(rng)
    for path, kind, size in files:
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        data = content(rng, kind, size)
        target.write_bytes(data)
        total += len(data)
    stamp.write_text(LAYOUT_VERSION)
    print(f"{len(files)} files, {total / MIB:.1f} MiB in {root}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
