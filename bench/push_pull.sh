#!/usr/bin/env bash
# Push, pull, large-download memory and idle dev CPU of mirelo against a local Theme API,
# each compared with curl doing the same requests in the same run.
#
#   bench/push_pull.sh [BUILD_DIR]      (default: build; needs mirelo and tools/theme-api-standin)
#
# Push and pull are measured against nginx when it is installed (SERVER=standin forces the
# stand-in): nginx answers the uploads without storing them and serves downloads from disk,
# so the figures are the clients' own cost rather than the server's. Figures are medians of
# RUNS runs (default 5). Loopback only.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
mirelo=$build/mirelo
standin=$build/tools/theme-api-standin
runs=${RUNS:-5}
server=${SERVER:-$(command -v nginx >/dev/null && echo nginx || echo standin)}
token=bench-token
work=$(mktemp -d /tmp/mirelo-bench.XXXXXX)
server_pid=

stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_standin() {  # ROOT -> sets $api
  stop_server
  "$standin" --root "$1" --token "$token" --port 0 >"$work/standin.out" 2>"$work/standin.err" &
  server_pid=$!
  for _ in $(seq 100); do [[ -s $work/standin.out ]] && break; sleep 0.05; done
  api="http://127.0.0.1:$(head -1 "$work/standin.out")"
}

start_nginx() {  # ROOT -> sets $api
  stop_server
  local port; port=$(free_port)
  mkdir -p "$work/nginx"
  python3 "$here/tree_json.py" "$1" >"$work/nginx/tree.json"
  cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  log_format bench '\$connection \$request_method \$uri \$status';
  access_log $work/nginx/access.log bench;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  client_max_body_size 80m;
  client_body_buffer_size 8m;
  keepalive_requests 100000;
  sendfile on;
  tcp_nodelay on;
  server {
    listen 127.0.0.1:$port;
    if (\$http_theme_authorization != "$token") { return 401; }
    location = /tree { default_type application/json; alias $work/nginx/tree.json; }
    location /download/ { default_type application/octet-stream; alias $1/; }
    location /files { return 200 '{}'; }
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  server_pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
  api="http://127.0.0.1:$port"
}

start_server() { if [[ $server == nginx ]]; then start_nginx "$1"; else start_standin "$1"; fi; }

# Distinct TCP connections that carried the API requests of COMMAND.
count_connections() {
  if [[ $server == nginx ]]; then
    : >"$work/nginx/access.log"
    "$@" >/dev/null
    sleep 0.2
    cut -d' ' -f1 "$work/nginx/access.log" | sort -u | wc -l
  else
    control POST reset '{}' >/dev/null
    "$@" >/dev/null
    control GET log | python3 -c 'import json,sys; print(json.load(sys.stdin)["connections"])'
  fi
}

control() { curl -s -X "$1" "$api/__control/$2" ${3:+-d "$3"}; }

now() { date +%s%N; }

# Runs "$@" RUNS times after an optional PREPARE command; prints the median wall time in seconds.
median_time() {
  local prepare=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    eval "$prepare"
    local start; start=$(now)
    "$@" >/dev/null
    times+=("$(( $(now) - start ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)] / 1e9}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

export CI=1 THEME_AUTHORIZATION=$token MIRELO_AUTO_UPDATE=0

bench_theme() {  # KIND
  local kind=$1 theme=$work/$1 remote=$work/$1-remote
  python3 "$here/make_theme.py" "$theme" "$kind"
  cp -r "$theme" "$remote"
  start_server "$remote"
  local count; count=$(find "$theme" -type f | wc -l)
  local bytes; bytes=$(du -sb "$theme" | cut -f1)

  # Push: every file exists remotely, so both send GET /tree and one PATCH per file.
  python3 "$here/curl_config.py" push "$theme" "$api" "$token" existing >"$work/push.curl"
  local mirelo_push curl_push
  mirelo_push=$(median_time : "$mirelo" theme push --path "$theme" --api-url "$api")
  curl_push=$(median_time : curl -K "$work/push.curl")
  local connections
  connections=$(count_connections "$mirelo" theme push --path "$theme" --api-url "$api")

  # Pull into an empty directory: GET /tree and one download per file.
  local out=$work/$kind-pulled
  python3 "$here/curl_config.py" pull "$theme" "$api" "$token" "$out" >"$work/pull.curl"
  local mirelo_pull curl_pull
  mirelo_pull=$(median_time "rm -rf '$out'" "$mirelo" theme pull --path "$out" --api-url "$api")
  curl_pull=$(median_time "rm -rf '$out'" curl -K "$work/pull.curl")
  diff -r "$theme" "$out" >/dev/null || { echo "pulled tree differs from the theme" >&2; exit 1; }
  # mirelo flushes every pulled file to stable storage before renaming it into place; curl
  # does not. With eatmydata the flush is a no-op, which shows the cost of everything else.
  local unflushed=
  if command -v eatmydata >/dev/null; then
    unflushed=$(median_time "rm -rf '$out'" eatmydata "$mirelo" theme pull --path "$out" --api-url "$api")
  fi

  echo "$kind theme: $count files, $bytes bytes (server: $server)"
  echo "  push: mirelo ${mirelo_push}s, curl ${curl_push}s, ratio $(ratio "$mirelo_push" "$curl_push") (target <= 0.8); TCP connections for one push: $connections (target 1)"
  echo "  pull: mirelo ${mirelo_pull}s, curl ${curl_pull}s, ratio $(ratio "$mirelo_pull" "$curl_pull") (target <= 1.6)"
  [[ -z $unflushed ]] ||
    echo "  pull without the per-file flush (eatmydata): mirelo ${unflushed}s, ratio $(ratio "$unflushed" "$curl_pull")"
}

bench_large_pull() {
  mkdir -p "$work/large-remote"
  start_standin "$work/large-remote"
  control POST generate '{"path":"assets/big.bin","size":67108864}' >/dev/null
  /usr/bin/time -v "$mirelo" theme pull --path "$work/large" --api-url "$api" >/dev/null 2>"$work/time.txt"
  local kib; kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  [[ $(stat -c %s "$work/large/assets/big.bin") == 67108864 ]] || { echo "64 MiB pull incomplete" >&2; exit 1; }
  echo "64 MiB pull: peak RSS $((kib / 1024)) MiB (target <= 88 MiB)"
}

bench_dev_idle() {
  start_standin "$work/typical-remote"
  local seconds=${DEV_SECONDS:-20}
  /usr/bin/time -f '%e %U %S' "$mirelo" theme dev --no-initial-push --path "$work/typical" --api-url "$api" \
    --iterations $((seconds * 2)) >/dev/null 2>"$work/dev-time.txt"
  read -r wall user sys <"$work/dev-time.txt"
  echo "dev idle on the 300-file theme, default interval, ${wall}s: CPU user ${user}s + sys ${sys}s =" \
    "$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN {printf "%.2f", 100 * (u + s) / w}')% of one core (target < 2%)"
}

bench_theme typical
bench_theme small
bench_large_pull
bench_dev_idle
