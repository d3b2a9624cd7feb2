#!/usr/bin/env bash
# Builds the .cube reader fuzzer (libFuzzer with ASan and UBSan) straight from
# its sources and runs it for a bounded time over the seeds in fuzz/seeds.
#
#   fuzz/run_fuzz.sh [SECONDS | -max_total_time=SECONDS] [more libFuzzer flags...]
#
# Default 60 seconds. Exits non-zero when the build fails or the fuzzer finds a
# crash, a sanitizer report, a leak, a timeout or a broken reader promise; the
# failing input is left in the build directory's artifacts/. The build
# directory is $HALVORN_FUZZ_DIR, or build-fuzz in the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=${HALVORN_FUZZ_DIR:-$repo/build-fuzz}
cxx=${CXX:-clang++}

flags=()
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  flags+=("-max_total_time=$1")
  shift
fi
flags+=("$@")
if [[ ! " ${flags[*]} " =~ " -max_total_time=" ]]; then
  flags=("-max_total_time=60" "${flags[@]}")
fi

mkdir -p "$out/corpus" "$out/artifacts"
"$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$repo" \
  "$repo/fuzz/cube_reader_fuzz.cpp" "$repo/lut/cube_reader.cpp" "$repo/lut/lut3d.cpp" \
  -o "$out/cube_reader_fuzz"

# New inputs go to the scratch corpus; the checked-in seeds stay as written.
"$out/cube_reader_fuzz" -max_len=16384 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "${flags[@]}" "$out/corpus" "$repo/fuzz/seeds"
