#!/usr/bin/env bash
# Wine for the Windows tests: one prefix per build directory and one wineserver kept
# running for the whole test run (a cold start costs seconds, a warm one a tenth).
#
#   scripts/wine.sh start PREFIX      create PREFIX once, then start a persistent wineserver
#   scripts/wine.sh stop PREFIX       stop that wineserver
#   scripts/wine.sh run PROGRAM ARG.. run a Windows program in $WINEPREFIX (the test emulator)
set -euo pipefail

loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
export WINEDEBUG=${WINEDEBUG:--all}

case "${1:-}" in
  start)
    export WINEPREFIX=$2
    if [[ ! -f "$WINEPREFIX/.mirelo-ready" ]]; then
      mkdir -p "$WINEPREFIX"
      "$loader" wineboot --init </dev/null >/dev/null 2>&1
      "$server" -w </dev/null >/dev/null 2>&1
      touch "$WINEPREFIX/.mirelo-ready"
    fi
    # The server outlives this script: it must not hold the caller's output open (CTest
    # waits for that to close).
    "$server" -p </dev/null >/dev/null 2>&1
    # Wine sets these from its profile when a session starts, over the caller's values;
    # without them a test's own LOCALAPPDATA reaches the program. The first program of the
    # session (reg itself) starts it, and the persistent server keeps it.
    for name in LOCALAPPDATA APPDATA; do
      "$loader" reg delete 'HKCU\Volatile Environment' /v "$name" /f </dev/null >/dev/null 2>&1 || true
    done
    ;;
  stop)
    WINEPREFIX=$2 "$server" -k || true
    ;;
  run)
    shift
    exec "$loader" "$@"
    ;;
  *)
    echo "usage: scripts/wine.sh start|stop PREFIX, or scripts/wine.sh run PROGRAM [ARG...]" >&2
    exit 2
    ;;
esac
