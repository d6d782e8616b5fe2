#!/usr/bin/env python3
"""Prints a curl -K config that repeats mirelo's requests for a theme, one after the other
on one curl process (so the connection is kept alive), for a fair same-run comparison.

    curl_config.py push THEME_DIR API_URL TOKEN EXISTING   GET tree, then PATCH (or POST) each file
    curl_config.py pull THEME_DIR API_URL TOKEN OUT_DIR    GET tree, then download each file to OUT_DIR
"""

import sys
from pathlib import Path

FOLDERS = ("assets", "config", "layout", "locales", "sections", "snippets", "templates", "lists", "blocks")


def theme_files(root):
    files = []
    for folder in FOLDERS:
        base = root / folder
        if base.is_dir():
            files += [p.relative_to(root).as_posix() for p in base.rglob("*") if p.is_file()]
    return sorted(files)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def request(lines, url, token, extra):
    lines += [f"url = {quoted(url)}", f"header = {quoted('Theme-Authorization: ' + token)}",
              'header = "Accept: application/json"', 'user-agent = "mirelo/0.1.2"', *extra, "next"]


def main():
    mode, root, api, token, last = sys.argv[1], Path(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    lines = ["silent", "show-error", "fail"]
    request(lines, f"{api}/tree", token, ['output = "/dev/null"'])
    for path in theme_files(root):
        if mode == "push":
            existing = last == "existing"
            name = path.rsplit("/", 1)[-1]
            request(lines, f"{api}/files/{path}" if existing else f"{api}/files", token, [
                f'request = {"PATCH" if existing else "POST"}',
                f"form = {quoted('file[path]=' + path)}",
                f"form = {quoted(f'file[content]=@{root / path};filename={name};type=application/octet-stream')}",
                'output = "/dev/null"'])
        else:
            request(lines, f"{api}/download/{path}", token, [f"output = {quoted(str(Path(last) / path))}",
                                                            "create-dirs"])
    print("\n".join(lines[:-1]))


if __name__ == "__main__":
    main()
