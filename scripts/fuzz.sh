#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time from its seed corpus.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]   (default: all)
# Exits non-zero as soon as a target finds a crash, leak, timeout or failed check; the
# input is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(parse_document json_differential routing routing_destination read_path wire_decode)
fi

declare -A dict=([parse_document]=json [json_differential]=json [routing]=routing [routing_destination]=routing [wire_decode]=wire)
out=build/fuzz
mkdir -p "$out/artifacts"
for t in "${targets[@]}"; do
  bin="$out/fuzz/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "fuzz: no target $t" >&2
    exit 1
  fi
  work="$out/corpus/$t"
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-")
  if [ -n "${dict[$t]:-}" ]; then
    args+=(-dict="fuzz/dict/${dict[$t]}.dict")
  fi
  echo "== fuzz_$t for ${seconds}s"
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$bin" "${args[@]}" "$work" "fuzz/corpus/$t" 2>"$out/fuzz_$t.log" || {
      tail -60 "$out/fuzz_$t.log" >&2
      exit 1
    }
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/fuzz_$t.log" || true
done
