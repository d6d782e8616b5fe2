#!/usr/bin/env python3
"""Prints the /tree body (a flat list of file nodes) for the theme files below DIR."""

import json
import sys
from pathlib import Path

root = Path(sys.argv[1])
files = sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file())
print(json.dumps([{"path": path, "type": "file"} for path in files]))
