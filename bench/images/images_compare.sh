#!/usr/bin/env bash
# The comparison pair for indexing new images: sha256sum plus
# `vipsthumbnail -s 341x256` over the same kind of files the indexing
# benchmark uses (generated 12 MP JPEGs), one process per file and one file
# at a time, i.e. files per second per core.
# Usage: bench/images/images_compare.sh <directory of .jpg files>
# Needs Debian's libvips-tools (used only here, as the yardstick).
set -euo pipefail
dir="${1:?usage: images_compare.sh <directory of .jpg files>}"
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail missing (apt-get install libvips-tools)" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
shopt -s nullglob
files=("$dir"/*.jpg)
[ "${#files[@]}" -gt 0 ] || { echo "no .jpg files in $dir" >&2; exit 1; }
start=$(date +%s.%N)
for f in "${files[@]}"; do
  sha256sum "$f" >/dev/null
  vipsthumbnail -s 341x256 -o "$out/%s.jpg[Q=75]" "$f"
done
end=$(date +%s.%N)
awk -v n="${#files[@]}" -v s="$start" -v e="$end" \
  'BEGIN { printf "sha256sum + vipsthumbnail: %d files in %.2f s = %.2f files/s (one core)\n", n, e - s, n / (e - s) }'
