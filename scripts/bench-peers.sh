#!/usr/bin/env bash
# Runs the stage benchmarks beside their peers (OpenCV, libavfilter), the
# pool's trip and the reference pass, repetitions interleaved at random so
# that the load of a shared machine falls on all alike, and prints each
# benchmark's median and the ratios that matter (ours over the peer; under 1
# means ours is faster). Times per tap where the benchmark counts taps.
#
# Usage: scripts/bench-peers.sh [build-dir] [cpu-list for taskset, e.g. 0 or 0-1]
set -euo pipefail

build=${1:-build}
cpus=${2:-}
reps=${HALVORN_BENCH_REPETITIONS:-9}
bench="$build/bench"
run=()
if [[ -n "$cpus" ]]; then run=(taskset -c "$cpus"); fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "cpus: ${cpus:-all}; load: $(cut -d' ' -f1-3 /proc/loadavg)"

# name|real time (ms)|tap (ms) of every median of a benchmark's JSON output.
medians() {
  awk '
    /"name":/ { n = $0; sub(/.*"name": "/, "", n); sub(/".*/, "", n) }
    /"aggregate_name":/ { a = $0; sub(/.*"aggregate_name": "/, "", a); sub(/".*/, "", a) }
    /"real_time":/ { t = $0; sub(/.*: /, "", t); sub(/,/, "", t) }
    /"time_unit":/ { u = $0; sub(/.*: "/, "", u); sub(/".*/, "", u) }
    /"tap":/ { p = $0; sub(/.*: /, "", p); sub(/,/, "", p) }
    /^    }/ {
      if (a == "median") {
        s = u == "us" ? 1e-3 : u == "ns" ? 1e-6 : u == "s" ? 1e3 : 1
        sub(/_median$/, "", n)
        printf "%s|%.4f|%s\n", n, t * s, p == "" ? "" : sprintf("%.5f", p * 1e3)
      }
      n = a = t = u = p = ""
    }' "$1"
}

for b in parallel_pool_bench blur_peers_bench weave_peers_bench lut_peers_bench frame_road_bench; do
  [[ -x "$bench/$b" ]] || { echo "$b: not built"; continue; }
  filter=.
  if [[ $b == frame_road_bench ]]; then filter='(ReferencePass|DecodeEncodeRoad|TextureFrame|WholeFrame)/3840/2160(/0)?/'; fi
  "${run[@]}" "$bench/$b" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_format=json >"$out/$b.json" 2>/dev/null
  medians "$out/$b.json" >>"$out/medians"
done

echo
printf '%-48s %12s %12s\n' benchmark "median ms" "ms per tap"
while IFS='|' read -r n t p; do printf '%-48s %12s %12s\n' "$n" "$t" "$p"; done <"$out/medians"

# ratio LABEL A B: A over B, per tap when both count taps.
ratio() {
  awk -F'|' -v label="$1" -v a="$2/real_time" -v b="$3/real_time" '
    $1 == a { ta = $2; pa = $3 } $1 == b { tb = $2; pb = $3 }
    END {
      if (ta == "" || tb == "") exit
      if (pa != "" && pb != "") printf "%-48s %8.2fx per tap\n", label, pa / pb
      else printf "%-48s %8.2fx\n", label, ta / tb
    }' "$out/medians"
}

echo
ratio "blur sigma 2 / OpenCV" ours/sigma_2 opencv/sigma_2
ratio "blur sigma 2 / plain double blur" ours/sigma_2 plain/sigma_2
ratio "blur sigma 7.3 / OpenCV" ours/sigma_7_3 opencv/sigma_7_3
ratio "blur sigma 7.3 / plain double blur" ours/sigma_7_3 plain/sigma_7_3
ratio "gate weave / OpenCV warpAffine" ours opencv
ratio "output LUT / ffmpeg lut3d" outputLutStage ffmpegOutputTable
ratio "look / ffmpeg lut3d" lookStage ffmpegLookTable
ratio "decode + encode + write / reference pass" BM_DecodeEncodeRoad/3840/2160/0 BM_ReferencePass/3840/2160
ratio "texture chain / reference pass" BM_TextureFrame/3840/2160 BM_ReferencePass/3840/2160
ratio "whole frame / reference pass" BM_WholeFrame/3840/2160 BM_ReferencePass/3840/2160
