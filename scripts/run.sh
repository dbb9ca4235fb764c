#!/usr/bin/env bash
# Installs what is missing, builds the system and runs it against the local cloud stand-in.
# The server keeps its data in .run/server (next to the repository's build directory).
# Ctrl-C stops everything this script started.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

./scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"

bin="$root/build/release"
mkdir -p "$root/.run/server"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

port_file="$root/.run/devcloud.port"
rm -f "$port_file"
"$bin/tools/devcloud/kelvora-devcloud" --port 0 --fixture "$root/tools/devcloud/fixtures/demo_store.json" \
  --port-file "$port_file" &
pids+=($!)
for _ in $(seq 1 100); do [[ -s "$port_file" ]] && break; sleep 0.05; done
cloud_port="$(cat "$port_file")"

export CLOUD_API_URL="http://127.0.0.1:${cloud_port}"
export PORT="${PORT:-3171}"
echo "Cloud stand-in: $CLOUD_API_URL"
echo "POS server:     http://localhost:${PORT}  (data in .run/server/data)"
(cd "$root/.run/server" && exec "$bin/server/kelvora-pos-server-macos") &
pids+=($!)
wait "${pids[-1]}"
