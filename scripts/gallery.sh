#!/usr/bin/env bash
# Screenshots the view kit's review window under Xvfb for a look by eye.
#   scripts/gallery.sh [output.png]     (default: $TMPDIR/kelvora-view-kit.png)
# Uses the dev build (BUILD overrides); build it first.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-$(pwd)/build/dev}"
SHOT="${1:-${TMPDIR:-/tmp}/kelvora-view-kit.png}"
RUN=$(mktemp -d)
mkdir -p "$RUN/runtime"
chmod 700 "$RUN/runtime"
export XDG_RUNTIME_DIR="$RUN/runtime"
# The dev build carries the leak checker; the desktop accessibility bridge keeps a D-Bus buffer
# for the life of the process, which is no leak of ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
# Not built with the rest of the tree: built here when needed.
cmake --build "$BUILD" --target view_kit_gallery >/dev/null
xvfb-run -a -s "-screen 0 1440x900x24" "$BUILD/app/view_kit_gallery" "$SHOT"
echo "screenshot: $SHOT"
