#!/usr/bin/env bash
# Installs a configured build's components into separate scratch prefixes, the way a
# deployment that brings its own carrier, exchange, log and JSON libraries would, and
# checks what each component ships:
#   - no internal (detail/) header, and nothing of the other component;
#   - every installed header compiles on its own against its component and the ones below
#     it (so none includes an internal header or one of a unit above its own);
#   - downstream projects build and run against the separate prefixes through
#     find_package and through pkg-config, the stand-ins alone included, and through
#     find_package from one prefix that holds both components;
#   - when the build has the protobuf adapter, a downstream project with a .proto of its
#     own, a service in it, builds and runs against it: through find_package(orvell
#     COMPONENTS protobuf) and orvell_protobuf_generate, and through pkg-config with the
#     installed bin/protoc-gen-orvell;
#   - when the build has the metrics component, a program that uses it builds (through
#     pkg-config) and runs against its prefix and those below it;
#   - the build's Debian packages (cpack -G DEB: liborvell1 and liborvell-dev), unpacked
#     into a scratch root with dpkg-deb -x, hold what they should, and a downstream
#     project builds and runs against that root through find_package and pkg-config.
# Usage: scripts/check-install.sh [build dir]   (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
scratch="$(mktemp -d)"
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
standins="$scratch/standins"
serialization="$scratch/serialization"
testkit="$scratch/testkit"
wire="$scratch/wire"
amqp="$scratch/amqp"
protobuf="$scratch/protobuf"
metrics="$scratch/metrics"
both="$scratch/both"

fail() {
  echo "install check: $*" >&2
  exit 1
}

cmake --install "$build" --component standins --prefix "$standins" >/dev/null
cmake --install "$build" --component serialization --prefix "$serialization" >/dev/null
cmake --install "$build" --component testkit --prefix "$testkit" >/dev/null
cmake --install "$build" --component wire --prefix "$wire" >/dev/null
cmake --install "$build" --component amqp --prefix "$amqp" >/dev/null
cmake --install "$build" --component protobuf --prefix "$protobuf" >/dev/null
cmake --install "$build" --component metrics --prefix "$metrics" >/dev/null
cmake --install "$build" --prefix "$both" >/dev/null

mkdir -p "$protobuf" "$metrics"  # empty when the build has no protobuf adapter, no metrics
found="$(find "$standins" "$serialization" "$testkit" "$wire" "$amqp" "$protobuf" "$metrics" -path '*/detail/*')"
[ -z "$found" ] || fail "internal headers installed: $found"
[ ! -e "$serialization/include/orvell/interfaces" ] || fail "the serialization component ships stand-in headers"
for unit in json threadutil serialization; do
  [ ! -e "$standins/include/orvell/$unit" ] || fail "the standins component ships $unit/ headers"
done
[ -e "$serialization/include/orvell/serialization/serialization_stream.h" ] || fail "public headers missing"

# Each header alone, with only the include folders its layer may see.
compile_alone() {  # header, include folders...
  local header="$1"
  shift
  echo "#include \"$header\"" | g++ -std=c++20 -fsyntax-only -DBOOST_LOG_DYN_LINK "${@/#/-I}" -x c++ - ||
    fail "$header does not compile on its own"
}
export -f compile_alone fail
(cd "$standins/include/orvell" && find interfaces -name '*.h') |
  xargs -P 4 -I{} bash -c 'compile_alone "$1" "$2"' _ {} "$standins/include/orvell"
(cd "$serialization/include/orvell" && find json threadutil serialization -name '*.h') |
  xargs -P 4 -I{} bash -c 'compile_alone "$1" "$2" "$3"' _ {} "$serialization/include/orvell" \
    "$standins/include/orvell"
(cd "$testkit/include/orvell" && find testkit -name '*.h') |
  xargs -P 4 -I{} bash -c 'compile_alone "$1" "$2" "$3" "$4"' _ {} "$testkit/include/orvell" \
    "$serialization/include/orvell" "$standins/include/orvell"
(cd "$wire/include/orvell" && find wire -name '*.h') |
  xargs -P 4 -I{} bash -c 'compile_alone "$1" "$2" "$3"' _ {} "$wire/include/orvell" "$standins/include/orvell"
(cd "$amqp/include/orvell" && find amqp -name '*.h') |
  xargs -P 4 -I{} bash -c 'compile_alone "$1" "$2" "$3"' _ {} "$amqp/include/orvell" "$standins/include/orvell"
if [ -e "$protobuf/include/orvell/protobuf" ]; then
  (cd "$protobuf/include/orvell" && find protobuf -name '*.h') |
    xargs -P 4 -I{} bash -c 'compile_alone "$1" "$2" "$3" "$4"' _ {} "$protobuf/include/orvell" \
      "$serialization/include/orvell" "$standins/include/orvell"
fi
if [ -e "$metrics/include/orvell/metrics" ]; then
  (cd "$metrics/include/orvell" && find metrics -name '*.h') |
    xargs -P 4 -I{} bash -c 'compile_alone "$1" "$2" "$3" "$4" "$5"' _ {} "$metrics/include/orvell" \
      "$amqp/include/orvell" "$serialization/include/orvell" "$standins/include/orvell"
fi
# json/ and threadutil/ sit below serialization/ (they share its include folder).
upward="$(grep -l '#include "serialization/' "$serialization"/include/orvell/{json,threadutil}/*.h || true)"
[ -z "$upward" ] || fail "headers include serialization/ from below it: $upward"

consumer() {  # name, package, CMake arguments...
  local dir="$scratch/$1" package="$2"
  shift 2
  cmake -S tests/install -B "$dir" -G Ninja -DORVELL_CHECK_PACKAGE="$package" "$@" >/dev/null
  cmake --build "$dir" >/dev/null
  "$dir/install_check"
}
consumer cmake-standins orvell-standins -DCMAKE_PREFIX_PATH="$standins"
# A library in another prefix is found by the loader only through its own configuration
# (ld.so.conf or LD_LIBRARY_PATH): a library's RUNPATH covers its own prefix, and an
# executable's covers only what it links directly.
separate_libs="$testkit/lib:$serialization/lib:$standins/lib"
LD_LIBRARY_PATH="$separate_libs" consumer cmake-separate orvell -DCMAKE_PREFIX_PATH="$testkit;$serialization;$standins"
# Found through orvell-testkit_DIR alone: the packages below it are looked for beside it.
consumer cmake-one-prefix orvell -Dorvell-testkit_DIR="$both/lib/cmake/orvell-testkit"

# shellcheck disable=SC2046
g++ -std=c++20 tests/install/standins_main.cpp \
  $(PKG_CONFIG_PATH="$standins/lib/pkgconfig" pkg-config --cflags --libs orvell-standins) \
  -Wl,-rpath,"$standins/lib" -o "$scratch/pkgconfig_standins_check"
"$scratch/pkgconfig_standins_check"
export PKG_CONFIG_PATH="$testkit/lib/pkgconfig:$serialization/lib/pkgconfig:$standins/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 tests/install/main.cpp $(pkg-config --cflags --libs orvell-testkit) \
  -o "$scratch/pkgconfig_check"
LD_LIBRARY_PATH="$separate_libs" "$scratch/pkgconfig_check"

if [ -e "$protobuf/include/orvell/protobuf" ]; then
  protobuf_libs="$protobuf/lib:$separate_libs"
  dir="$scratch/cmake-protobuf"
  cmake -S tests/install/protobuf -B "$dir" -G Ninja \
    -DCMAKE_PREFIX_PATH="$protobuf;$testkit;$serialization;$standins" >/dev/null
  cmake --build "$dir" >/dev/null
  LD_LIBRARY_PATH="$protobuf_libs" "$dir/protobuf_install_check"

  # Through pkg-config, with the plugin the component installed under bin/.
  [ -x "$protobuf/bin/protoc-gen-orvell" ] || fail "the protobuf component has no bin/protoc-gen-orvell"
  mkdir -p "$scratch/pkgconfig-protobuf"
  protoc --proto_path=tests/install/protobuf --cpp_out="$scratch/pkgconfig-protobuf" \
    --plugin=protoc-gen-orvell="$protobuf/bin/protoc-gen-orvell" --orvell_out="$scratch/pkgconfig-protobuf" \
    inventory.proto
  # shellcheck disable=SC2046
  g++ -std=c++20 -I"$scratch/pkgconfig-protobuf" tests/install/protobuf/main.cpp \
    "$scratch/pkgconfig-protobuf/inventory.pb.cc" "$scratch/pkgconfig-protobuf/inventory.orvell.cc" \
    $(PKG_CONFIG_PATH="$protobuf/lib/pkgconfig:$PKG_CONFIG_PATH" pkg-config --cflags --libs orvell-protobuf orvell-testkit) \
    -o "$scratch/pkgconfig_protobuf_check"
  LD_LIBRARY_PATH="$protobuf_libs" "$scratch/pkgconfig_protobuf_check"
else
  echo "install check: no protobuf component in $build (the adapter was not built); its consumer not checked"
fi

if [ -e "$metrics/include/orvell/metrics" ]; then
  metrics_pc="$metrics/lib/pkgconfig:$amqp/lib/pkgconfig:$wire/lib/pkgconfig:$serialization/lib/pkgconfig:$standins/lib/pkgconfig"
  # shellcheck disable=SC2046
  g++ -std=c++20 tests/install/metrics_main.cpp \
    $(PKG_CONFIG_PATH="$metrics_pc" pkg-config --cflags --libs orvell-metrics) -Wl,-rpath-link,"$wire/lib" \
    -o "$scratch/pkgconfig_metrics_check"
  LD_LIBRARY_PATH="$metrics/lib:$amqp/lib:$wire/lib:$serialization/lib:$standins/lib" "$scratch/pkgconfig_metrics_check"
else
  echo "install check: no metrics component in $build (prometheus-cpp was not found); its consumer not checked"
fi

debs="$scratch/debs"
debroot="$scratch/debroot"
cpack_output="$(cd "$build" && cpack -G DEB -B "$debs" 2>&1)" || fail "cpack -G DEB failed: $cpack_output"
for deb in "$debs"/liborvell1_*.deb "$debs"/liborvell-dev_*.deb; do
  [ -e "$deb" ] || fail "cpack made no $deb"
  dpkg-deb -x "$deb" "$debroot"
done
runtime_files="$(dpkg-deb -c "$debs"/liborvell1_*.deb)"
for wanted in liborvell_serialization.so.1 liborvell_amqp.so.1; do
  grep -qE "/usr/lib/$wanted( |\$)" <<<"$runtime_files" || fail "liborvell1 lacks $wanted"
done
! grep -qE '/include/|\.so( |$)|/bin/' <<<"$runtime_files" || fail "liborvell1 holds development files"
for wanted in lib/cmake/orvell/orvellConfig.cmake lib/pkgconfig/orvell-serialization.pc bin/orvell_wire_dump \
  include/orvell/serialization/serialization_stream.h lib/liborvell_serialization.so; do
  [ -e "$debroot/usr/$wanted" ] || fail "liborvell-dev lacks usr/$wanted"
done
dpkg-deb -f "$debs"/liborvell-dev_*.deb Depends | grep -q "liborvell1 (= " || fail "liborvell-dev does not depend on liborvell1"
"$debroot/usr/bin/orvell_wire_dump" tests/wire/data/envelope.bin >/dev/null || fail "the packaged wire_dump does not run"
LD_LIBRARY_PATH="$debroot/usr/lib" consumer cmake-deb orvell -DCMAKE_PREFIX_PATH="$debroot/usr"
# shellcheck disable=SC2046
g++ -std=c++20 tests/install/main.cpp \
  $(PKG_CONFIG_PATH="$debroot/usr/lib/pkgconfig" pkg-config --cflags --libs orvell-testkit) -o "$scratch/deb_pkgconfig_check"
LD_LIBRARY_PATH="$debroot/usr/lib" "$scratch/deb_pkgconfig_check"
