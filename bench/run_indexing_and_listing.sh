#!/usr/bin/env bash
# Runs the indexing and listing benchmarks side by side with their yardsticks
# and prints the load average before and after each, so a figure can be told
# from a busy machine's noise. Run from the repository root after building
# with -DQUILLORY_BUILD_BENCH=ON (build directory: $1, default "build"):
#   bench/run_indexing_and_listing.sh [build] [what...]
# what: pipeline listing dispatch window (default: all four)
#   pipeline  add_folder to "ready" on a generated library (QUILLORY_BENCH_FILES
#             files, default 120) beside sha256sum + vipsthumbnail + vips PNG
#             on one core (needs libvips-tools)
#   listing   50-row pages at 10k and 100k images beside one bare vec0 KNN
#   dispatch  awaited commands through the dispatcher (10k images)
#   window    awaited commands inside the real window (Xvfb + WebKitWebDriver)
set -euo pipefail
build="${1:-build}"
shift || true
what=("$@")
[ ${#what[@]} -gt 0 ] || what=(pipeline listing dispatch window)

load() { echo "load average ($1): $(cut -d' ' -f1-3 /proc/loadavg)"; }

for step in "${what[@]}"; do
  load "before $step"
  case "$step" in
    pipeline) "$build/bin/bench_pipeline" ;;
    listing)
      "$build/bin/bench_listing" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_filter='BM_(PlainPage|DeepPlainPage|DatedPage|VideoPlainPage|VideoPlainPageFrameColumn|BareKnn)/' ;;
    dispatch) "$build/bin/bench_command_dispatch" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true ;;
    window)
      xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
        /usr/bin/python3 bench/ui/command_cost.py "$build/bin/quillory" 120 2000 2>&1 |
        grep -v -i -e dbus -e spi ;;
    *) echo "unknown benchmark: $step" >&2; exit 2 ;;
  esac
  load "after $step"
done
