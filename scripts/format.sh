#!/usr/bin/env bash
# Formats the tracked C++ sources with the root .clang-format (clang-format 14).
# Usage: scripts/format.sh [--check]
#   (no flag)  rewrites the files in place
#   --check    changes nothing; fails and lists each file that is not formatted
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --lint >/dev/null
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "$check" -eq 1 ]; then
  # One line per file that would change (the full per-line report: clang-format-14
  # --dry-run <file>).
  mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 1 \
    sh -c 'clang-format-14 --style=file --dry-run -Werror "$1" 2>/dev/null || echo "$1"' sh | sort)
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'format: not formatted: %s\n' "${bad[@]}" >&2
    echo "format: ${#bad[@]} of ${#files[@]} files differ; run scripts/format.sh" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 clang-format-14 --style=file -i
fi
