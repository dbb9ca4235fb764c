#!/usr/bin/env bash
# Runs the desktop app under Xvfb with a throw-away home, screenshots its window once the loader
# reports the local server healthy, quits it and checks that the server it started is gone.
#   scripts/screenshot.sh [output.png]      (default: build/kelvora-window.png)
# Uses the release build; run scripts/run.sh or the release preset build first.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
export BUILD="${BUILD:-$root/build/release}"
export SHOT="${1:-$root/build/kelvora-window.png}"
RUN=$(mktemp -d)
mkdir -p "$RUN/home" "$RUN/runtime"
chmod 700 "$RUN/runtime"
export HOME="$RUN/home" XDG_DATA_HOME="$RUN/home/.local/share" XDG_CONFIG_HOME="$RUN/home/.config" \
       XDG_CACHE_HOME="$RUN/home/.cache" XDG_RUNTIME_DIR="$RUN/runtime"
export PORT="${PORT:-3391}"                                  # the app and its server both use it
export CLOUD_API_URL="${CLOUD_API_URL:-http://127.0.0.1:9}"  # nothing leaves the machine
export RUN

xvfb-run -a -s "-screen 0 1440x900x24" bash -c '
  set -u
  "$BUILD/runner/kelvora" >"$RUN/kelvora.log" 2>&1 &
  app=$!
  for _ in $(seq 1 150); do
    grep -q "Loader: local POS server is healthy" "$RUN/kelvora.log" && break
    sleep 0.2
  done
  sleep 0.5
  import -window root "$SHOT"
  kill -TERM "$app"
  wait "$app"; echo "kelvora exit status: $?"
'
server_pid=$(sed -n "s/.*POS server started with PID: \([0-9]*\).*/\1/p" "$RUN/kelvora.log" | tail -n1)
echo "screenshot: $SHOT"
echo "log: $RUN/kelvora.log"
if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
  echo "server $server_pid still running" >&2
  exit 1
fi
echo "server ${server_pid:-?} is gone"
