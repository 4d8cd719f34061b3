#!/usr/bin/env bash
# The codec path against libjpeg-turbo's own tools, as whole processes on two
# cores (taskset -c 2,3), each pair in the same run and taking turns round by
# round, so that the ratios hold while the machine's other load comes and goes:
#   - kestrova filter --intensity none to JPEG   vs  djpeg | cjpeg -quality 75
#   - the same to a bitmap                      vs  djpeg -bmp
#   - decoding alone (bench/codec_cli decode)   vs  djpeg -ppm to /dev/null
#   - open and show in the viewer (bench/open_bench, which pairs itself with
#     djpeg's whole process)
#   - peak memory (/usr/bin/time -f %M) of the tool, and with --memory of each
#     filter type at Average
# on a 24-megapixel camera-like JPEG made from the corpus (into a temporary
# folder, removed at the end) and the corpus's 33-megapixel file. Installs
# what it needs (Debian 12, as root) and builds the Release binaries.
#
#   bash bench/codec-peers.sh [--rounds N] [--memory]
# KESTROVA_TESTDATA names the test data folder (default: ../shared/testdata
# beside the checkout), CODEC_BUILD_DIR the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5
memory=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --memory) memory=1; shift ;;
    *) echo "usage: bench/codec-peers.sh [--rounds N] [--memory]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh hyperfine time >/dev/null
build="${CODEC_BUILD_DIR:-build}"
testdata="${KESTROVA_TESTDATA:-$PWD/../shared/testdata}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTDATA="$testdata" >/dev/null
cmake --build "$build" -j 4 --target kestrova_tool codec_cli open_bench >/dev/null
tool="$PWD/$build/cli/kestrova"
codec="$PWD/$build/bench/codec_cli"
open_bench="$PWD/$build/bench/open_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A camera's 24 megapixels: a real photograph enlarged, with noise, at the
# quality cameras save at.
p24="$work/camera_24mp_6000x4000.jpg"
convert "$testdata/jpeg/camera_8mp_dri204_3264x2448.jpg" -resize '6000x4000!' -seed 1 \
  -attenuate 0.6 +noise Gaussian -sampling-factor 2x2 -quality 90 "$p24"
p33="$testdata/jpeg/large_33mp_420_7680x4320.jpg"

pin=(taskset -c 2,3)
# pair LABEL OURS PEER: both commands, three runs each a round, the rounds in
# turn; prints a table row with the medians and the ratio of the medians.
pair() {
  local label="$1" ours="$2" peer="$3"
  for r in $(seq "$rounds"); do
    "${pin[@]}" hyperfine --style none --warmup 1 --runs 3 --export-json "$work/pair-$r.json" \
      "$ours" "$peer" >/dev/null 2>&1
  done
  python3 - "$label" "$work"/pair-*.json <<'EOF'
import json, statistics, sys
label, files = sys.argv[1], sys.argv[2:]
ours, peer, ratios = [], [], []
for f in files:
    a, b = json.load(open(f))["results"]
    ours += a["times"]; peer += b["times"]
    ratios.append(statistics.median(a["times"]) / statistics.median(b["times"]))
m = lambda v: statistics.median(v) * 1000
print(f"| {label} | {m(ours):.0f} ms | {m(peer):.0f} ms | {m(ours) / m(peer):.2f}x "
      f"(rounds {min(ratios):.2f}-{max(ratios):.2f}) |")
EOF
  rm -f "$work"/pair-*.json
}

echo "| what | ours | peer, same run | ratio (median; range of the rounds) |"
echo "|---|---|---|---|"
for p in "$p24" "$p33"; do
  mp=$(basename "$p" | grep -o '[0-9]*mp')
  pair "filter --intensity none to JPEG, $mp vs djpeg piped to cjpeg -quality 75" \
    "$tool filter --intensity none $p -o $work/ours.jpg" \
    "djpeg $p | cjpeg -quality 75 > $work/peer.jpg"
done
pair "the same to BMP, 24mp vs djpeg -bmp" \
  "$tool filter --intensity none $p24 -o $work/ours.bmp" "djpeg -bmp $p24 > $work/peer.bmp"
for p in "$p24" "$p33"; do
  mp=$(basename "$p" | grep -o '[0-9]*mp')
  pair "decode alone (codec_cli decode), $mp vs djpeg -ppm to null" \
    "$codec decode $p" "djpeg -ppm $p > /dev/null"
done
rm -f "$work"/ours.* "$work"/peer.*

echo
echo "Open and show in the viewer (open through the first paint) against djpeg:"
"${pin[@]}" "$open_bench" --rounds $((3 * rounds)) "$p24"

# peak COMMAND...: its peak resident size, and the page faults that cost it.
peak() { /usr/bin/time -f '%M KiB (%R page faults)' "${pin[@]}" "$@" 2>&1 >/dev/null | tail -1; }
echo
echo "Peak memory, 24mp (one picture: $((6000 * 3 * 4000 / 1024)) KiB, the file: $(($(stat -c %s "$p24") / 1024)) KiB):"
echo "  filter --intensity none: $(peak "$tool" filter --intensity none "$p24" -o "$work/o.jpg")"
echo "  djpeg: $(peak djpeg -ppm -outfile /dev/null "$p24")"
djpeg "$p24" >"$work/p.ppm"
echo "  cjpeg: $(peak cjpeg -quality 75 -outfile /dev/null "$work/p.ppm")"
rm -f "$work/p.ppm"
if [ "$memory" = 1 ]; then
  for type in knn nlm quick-nlm stat-knn stat-nlm stat-quick-nlm; do
    echo "  filter --intensity average --type $type:" \
      "$(peak "$tool" filter --intensity average --type "$type" "$p24" -o "$work/o.jpg")"
  done
fi
