#!/usr/bin/env bash
# The main job end to end, against the bundled local Theme API stand-in:
# start the stand-in, init a theme, push it, list and diff, edit, run dev for a
# few cycles, pull into a second folder, check and package it, stop the stand-in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target mirelo theme-api-standin >/dev/null

mirelo="$root/build/default/mirelo"
standin="$root/build/default/tools/theme-api-standin"
work="$(mktemp -d)"
remote="$work/remote-theme"
mkdir -p "$remote"
token="demo-token-$$"

# The stand-in prints the port it bound on its first line.
"$standin" --root "$remote" --token "$token" --port 0 >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
trap 'kill $standin_pid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s "$work/standin.out" ]] && break; sleep 0.05; done
port="$(head -n1 "$work/standin.out")"

export THEME_API_BASE_URL="http://127.0.0.1:$port"
export THEME_AUTHORIZATION="$token"
export MIRELO_AUTO_UPDATE=0
cd "$work"
step() { printf '\n$ mirelo %s\n' "$*"; "$mirelo" "$@"; }

step theme init my-theme
step theme check --path my-theme
step theme push --path my-theme
step theme files
step theme diff --path my-theme
printf '/* edited */\n' >> my-theme/assets/theme.css
step theme diff --path my-theme --json
# Edit while dev polls: the change is uploaded by content hash.
(sleep 0.3; printf 'a{color:red}\n' >> my-theme/assets/theme.css) &
editor_pid=$!
step theme dev --path my-theme --no-initial-push --iterations 3 --interval 250
wait "$editor_pid"
step theme info
step theme pull --path copy
step theme check --path copy
step theme package --path copy --output copy.zip
