#!/usr/bin/env bash
# Installs the Debian packages this project builds, tests and benchmarks with.
# Usage: scripts/install-deps.sh [--bench] [--fuzz] [--lint]
#   (no flag)  build + test dependencies (the broker tests run a local broker node,
#              over TLS too, with certificates made by openssl), protobuf with its
#              compiler library (the optional protobuf adapter and its protoc plugin),
#              prometheus-cpp (the optional metrics component), nftables (the partition
#              fault test), and Doxygen for the API reference (docs target)
#   --bench    also the peer JSON libraries the benchmarks compare against, and the
#              mimalloc and jemalloc libraries the allocator comparison preloads
#   --fuzz     also clang and its sanitizer/fuzzer runtimes
#   --lint     also clang-format and clang-tidy (scripts/format.sh, scripts/tidy.sh)
# Boost is pinned to the 1.81 packages: the unversioned Boost -dev packages are 1.74
# on Debian 12 and conflict with them.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  libboost1.81-dev libboost-log1.81-dev libboost-thread1.81-dev libboost-system1.81-dev libboost-url1.81-dev
  libtbb-dev libgtest-dev libgmock-dev libbenchmark-dev
  doxygen
  rabbitmq-server librabbitmq-dev
  libprotobuf-dev protobuf-compiler libprotoc-dev
  liblmdb-dev libsqlite3-dev
  libssl-dev openssl
  prometheus-cpp-dev
  nftables
)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(nlohmann-json3-dev rapidjson-dev libsimdjson-dev libboost-json1.81-dev
                        python3-matplotlib libmimalloc2.0 libjemalloc2) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev nlohmann-json3-dev) ;;
    --lint) packages+=(clang-format-14 clang-tidy-14) ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
