#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one briefly; fails when a
# target finds a crash. Usage: tests/fuzz/run-short.sh BUILD_DIR
# IKM_FUZZ_SECONDS sets the time per target (default 12, about a minute for
# all of them); run-long.sh runs them for longer. IKM_FUZZ_SEED sets the
# random seed: 1 by default, so a short run explores the same inputs on every
# machine and CI does not fail on a different machine's luck; 0 picks a new
# seed each run (run-long.sh does).
set -euo pipefail

# Add new targets here (and in CMakeLists.txt, with seeds in corpus/<target>/).
TARGETS=(
  fuzz_xmarkup
  fuzz_layerfile
  fuzz_fonttext
  fuzz_ini
  fuzz_langs
  fuzz_bundle
  fuzz_bundle_tar
  fuzz_outline_entry
)

build=${1:?usage: $0 BUILD_DIR}
seed=${IKM_FUZZ_SEED:-1}
seconds=${IKM_FUZZ_SECONDS:-12}
src=$(cd "$(dirname "$0")/../.." && pwd)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-short.sh: clang++ not found, fuzzing skipped"
  exit 0
fi

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DIKM_FUZZ=ON -DIKM_BUILD_TESTS=OFF -DIKM_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target "${TARGETS[@]}"

export QT_QPA_PLATFORM=offscreen
for target in "${TARGETS[@]}"; do
  # New inputs go to the build folder; the seeds in the tree stay as they are.
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  # A target may have a dictionary of the tokens its format is made of.
  dict=()
  if [[ -f "$src/tests/fuzz/$target.dict" ]]; then
    dict=(-dict="$src/tests/fuzz/$target.dict")
  fi
  echo "== $target (${seconds}s)"
  "$build/fuzz/$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" "${dict[@]}" \
    "$work" "$src/tests/fuzz/corpus/$target"
done
echo "run-short.sh: no crashes"
