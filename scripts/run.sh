#!/usr/bin/env bash
# Installs what is missing, builds the system and runs it against the local cloud stand-in with the
# demo store (account 42). Where a display exists the desktop app runs and starts its own server;
# without one the server runs alone. Once the store's catalogue has arrived, the demo products get
# their opening stock (once: scripts/demo_stock.py). Its data lives in .run/ inside the checkout.
# Ctrl-C stops everything this script started.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

./scripts/setup.sh
cmake --preset release
# Only what runs here; the test command builds the tests and benchmarks.
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" \
  --target kelvora-pos-server-macos kelvora-app kelvora kelvora-devcloud

bin="$root/build/release"
run="$root/.run"
mkdir -p "$run/server"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

port_file="$run/devcloud.port"
rm -f "$port_file"
"$bin/tools/devcloud/kelvora-devcloud" --port 0 --fixture "$root/tools/devcloud/fixtures/demo_store.json" \
  --port-file "$port_file" 2>"$run/devcloud.log" &
pids+=($!)
for _ in $(seq 1 100); do [[ -s "$port_file" ]] && break; sleep 0.05; done
cloud_port="$(cat "$port_file")"

# The demo terminal: account 42 with a device token and API key the stand-in accepts.
export CLOUD_API_URL="http://127.0.0.1:${cloud_port}"
export POS_LICENSE_ID=42
export POS_DEVICE_TOKEN=demo-device-token
export CLOUD_API_KEY=demo-api-key
export PORT=3171

cat <<MSG
Cloud stand-in:  $CLOUD_API_URL (demo store, account 42)
POS server:      http://localhost:${PORT}   Swagger UI: http://localhost:${PORT}/v1/swagger/index.html
Demo staff PINs: staff-owner-demo 1234 (owner), staff-manager-demo 5678 (manager),
                 staff-cashier-demo 2468 (cashier)
Sign in:         curl -s -X POST localhost:${PORT}/v1/auth/login -H 'Content-Type: application/json' \\
                   -d '{"staffId":"staff-owner-demo","pin":"1234"}'
Backup/sync:     the stand-in is also the demo store's backup and sync server; its feed holds a
                 demo catalogue (12 products, 3 categories, 2 table sections). A catalogue sync
                 pass runs on SIGUSR1: kill -USR1 <pid of kelvora-pos-server-macos>
Demo stock:      drinks and snacks get their opening stock once the catalogue has arrived
                 (.run/demo_stock.log); the bakery keeps no stock.
Ctrl-C stops everything.
MSG

app="$bin/runner/kelvora"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$app" ]]; then
  # The app keeps its boxes and its copy of the server under the user's data directory of .run/.
  export XDG_DATA_HOME="$run/app-data"
  "$app" &
else
  (cd "$run/server" && exec "$bin/server/kelvora-pos-server-macos") &
fi
pids+=($!)
store=$!
python3 "$root/scripts/demo_stock.py" "http://127.0.0.1:${PORT}" "$root/tools/devcloud/fixtures/demo_store.json" \
  >"$run/demo_stock.log" 2>&1 &
pids+=($!)
wait "$store"
