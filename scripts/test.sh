#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in the debug build with AddressSanitizer
# and UBSan (dev, in build/ci-dev) and in the optimised build that the run command ships (release,
# in build/ci-release) and, when asked, in the ThreadSanitizer build. The test trees leave out what
# no test runs (the benchmarks, the review programs) and keep line tables only as debug
# information. Each build's suite runs even when another failed; the script fails when any did.
# Arguments go to both ctest runs (e.g. -R app_ or -L unit).
#
#   KELVORA_TEST_BUILDS="dev release tsan"  which builds (default "dev release"); tsan is the
#                                           ThreadSanitizer build of the tests
#   KELVORA_TEST_JOBS=<n>                   parallel compile and test jobs (default: the cores)
#   KELVORA_TEST_PRUNE=1                    remove each build tree once its suite has run, so that
#                                           the next build has the disk (CI sets it)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
jobs="${KELVORA_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}"
read -r -a builds <<<"${KELVORA_TEST_BUILDS:-dev release}"

stamp() { date +%s; }
prune() {
  if [[ "${KELVORA_TEST_PRUNE:-0}" == 1 ]]; then
    echo "== removing $1 ($(du -sh "$1" 2>/dev/null | cut -f1)); free: $(df -h --output=avail . | tail -1)"
    rm -rf "$1"
  fi
}
failed=()
summary=()
digest=()
# What each failed test printed last, shown again at the end of the log, before the summary: a
# reader of only the log's end still finds which tests failed and why.
remember_failures() {
  local log="$1/Testing/Temporary/LastTest.log" list="$1/Testing/Temporary/LastTestsFailed.log"
  [[ -f "$list" ]] || return 0
  local name
  while IFS=: read -r _ name; do
    digest+=("--- $2: $name")
    digest+=("$(awk -v t="$name" '
      index($0, "Testing: " t) && substr($0, length($0) - length(t) + 1) == t { on = 1; n = 0; next }
      on && index($0, "\"" t "\" end time:") == 1 { on = 0 }
      on { buf[n++ % 40] = $0 }
      END { for (i = (n > 40 ? n - 40 : 0); i < n; i++) print buf[i % 40] }' "$log" 2>/dev/null)")
  done < <(head -5 "$list")
}
for build in "${builds[@]}"; do
  configure=(cmake --preset "$build")
  binary="build/$build"
  # The test trees of the dev and release presets are trees of their own (a developer's build/dev
  # and build/release keep their benchmarks and full debug information; see the README).
  if [[ "$build" == dev || "$build" == release ]]; then
    binary="build/ci-$build"
    # Unity builds: each compile takes up to eight sources, whose shared headers (Qt, the JSON
    # library, Asio) are then read once instead of eight times.
    configure=(cmake --preset "$build" -B "$binary" -DKELVORA_BUILD_BENCH=OFF
               -DKELVORA_LINE_TABLES_ONLY=ON -DKELVORA_COMPRESS_DEBUG=OFF -DCMAKE_UNITY_BUILD=ON)
  fi
  start=$(stamp)
  echo "== $build: configure and build ($binary); free disk: $(df -h --output=avail . | tail -1 | tr -d " ")"
  if ! "${configure[@]}" || ! cmake --build "$binary" -j "$jobs"; then
    failed+=("$build (build)")
    summary+=("$build: build failed after $(($(stamp) - start)) s (free disk: $(df -h --output=avail . | tail -1 | tr -d ' '))")
    prune "$binary"
    continue
  fi
  built=$(stamp)
  echo "== $build: tests"
  test_env=()
  if [[ "$build" == tsan ]]; then
    # Reports of the servers the tests start land beside the tests' own; any report fails the run.
    reports="$binary/tsan-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    test_env=(env "TSAN_OPTIONS=suppressions=$PWD/scripts/tsan-suppressions.txt second_deadlock_stack=1 history_size=4 log_path=$PWD/$reports/report")
  fi
  timeout=300
  [[ "$build" == tsan ]] && timeout=900
  ok=1
  "${test_env[@]}" ctest --test-dir "$binary" --output-on-failure --timeout "$timeout" -j "$jobs" "$@" || ok=0
  if [[ "$build" == tsan ]] && compgen -G "$reports/report*" >/dev/null; then
    echo "ThreadSanitizer reports in $reports:"
    ls "$reports"
    ok=0
  fi
  ((ok)) || { failed+=("$build (tests)"); remember_failures "$binary" "$build"; }
  summary+=("$build: build $((built - start)) s, tests $(($(stamp) - built)) s, $([[ $ok == 1 ]] && echo passed || echo FAILED)")
  prune "$binary"
done

if ((${#digest[@]} > 0)); then
  echo "== what the failed tests printed last"
  printf '%s\n' "${digest[@]}"
fi
printf '%s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}"
  exit 1
fi
