#!/usr/bin/env bash
# Peak memory of every step that decodes, for one or two builds side by side
# on the same picture (default: a black grey PNG of 20000 x 20000 pixels,
# about 380 KB on disk and 400 MB decoded). Each step runs in a process of
# its own, one at a time, so the peaks do not mix.
# Usage: bench/images/decode_peaks.sh NEW_BENCH_BINARY [OLD_BENCH_BINARY] [PICTURE]
# (the binary is bench_decode_peaks of a build with -DQUILLORY_BUILD_BENCH=ON;
# vec0.so must be beside it).
set -euo pipefail
new="${1:?usage: decode_peaks.sh NEW_BINARY [OLD_BINARY] [PICTURE]}"
old="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
picture="${3:-}"
if [ -z "$picture" ]; then
  picture="$work/grey.png"
  "$new" make-grey-png "$picture" 20000
fi
echo "picture: $picture ($(stat -c %s "$picture") bytes)"
printf '%-18s %8s %8s %8s %8s   %s\n' step "old MB" "new MB" "old CPU" "new CPU" \
  "new outcome / old outcome"
for step in indexing fill_request reimagine_request clipboard preview export optimisation; do
  measure() {
    local binary="$1" dir="$work/$step-$2"
    mkdir -p "$dir"
    cp "$picture" "$dir/picture.${picture##*.}"
    "$binary" "$step" "$dir/picture.${picture##*.}" "$dir" 2>/dev/null | tail -1 ||
      echo "$step peak_mb=? cpu_s=? outcome=crashed"
  }
  new_line="$(measure "$new" new)"
  old_line=""
  [ -n "$old" ] && old_line="$(measure "$old" old)"
  field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
  result() { sed -n "s/.*outcome=//p" <<<"$1"; }
  printf '%-18s %8s %8s %8s %8s   %s / %s\n' "$step" "$(field peak_mb "$old_line")" \
    "$(field peak_mb "$new_line")" "$(field cpu_s "$old_line")" "$(field cpu_s "$new_line")" \
    "$(result "$new_line")" "$(result "$old_line")"
done
