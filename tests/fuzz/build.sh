#!/bin/sh
# Builds the fuzz targets with clang, ASan and UBSan into build/fuzz.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
# Some generated tables are computed at compile time and need more steps than clang allows by default.
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -g -fconstexpr-steps=100000000"
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DQM_TESTS=OFF -DQM_FUZZ=ON
ninja -C "$root/build/fuzz" scan_fuzz filter_ops_fuzz filter_ops_seeds interp_fuzz page_fuzz tt_interp_fuzz
echo "built scan_fuzz, filter_ops_fuzz, interp_fuzz, page_fuzz and tt_interp_fuzz in $root/build/fuzz/tests/fuzz"
