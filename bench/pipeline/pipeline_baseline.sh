#!/usr/bin/env bash
# The yardstick for indexing a library: per file, one at a time, what the app
# does with outside tools: sha256sum (the hash), vipsthumbnail to a 256-short-
# side JPEG at quality 75 (the thumbnail) and `vips resize` with Lanczos3 to a
# 512-short-side PNG (the service's request picture). VIPS_CONCURRENCY=1 keeps
# it on one core, so its wall time is "the script on one core".
# Usage: pipeline_baseline.sh <manifest>, each line "<path> <width> <height>".
# Needs Debian's libvips-tools (only here, as the yardstick).
set -euo pipefail
manifest="${1:?usage: pipeline_baseline.sh <manifest>}"
command -v vips >/dev/null && command -v vipsthumbnail >/dev/null ||
  { echo "vips/vipsthumbnail missing (apt-get install libvips-tools)" >&2; exit 1; }
export VIPS_CONCURRENCY=1
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
n=0
while read -r path width height; do
  n=$((n + 1))
  sha256sum "$path" >/dev/null
  if [ "$width" -ge "$height" ]; then box="100000x256"; short="$height"; else box="256x100000"; short="$width"; fi
  vipsthumbnail -s "$box" -o "$out/t$n.jpg[Q=75]" "$path"
  scale=$(awk -v s="$short" 'BEGIN { printf "%.9f", 512 / s }')
  vips resize "$path" "$out/r$n.png" "$scale" --kernel lanczos3
  rm -f "$out/t$n.jpg" "$out/r$n.png"
done <"$manifest"
echo "baseline: $n files"
