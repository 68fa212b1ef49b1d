#!/usr/bin/env bash
# Installs a configured build into a scratch prefix and builds a downstream project
# against it twice: through find_package(orvell) and through pkg-config.
# Usage: scripts/check-install.sh [build dir]   (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S tests/install -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/install_check"

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 tests/install/main.cpp $(pkg-config --cflags --libs orvell-serialization) -lorvell_testkit \
  -Wl,-rpath,"$scratch/prefix/lib" -o "$scratch/pkgconfig_check"
"$scratch/pkgconfig_check"
