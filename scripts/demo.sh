#!/usr/bin/env bash
# Installs what is missing, builds the session demo optimised and runs it.
# Usage: scripts/demo.sh [demo options, e.g. --threads 8 --envelopes 20000 --log]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target session_demo
exec build/release/examples/session_demo "$@"
