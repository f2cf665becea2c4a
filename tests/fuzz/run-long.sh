#!/usr/bin/env bash
# Longer fuzzing runs on the same build as run-short.sh; what the fuzzer finds
# accumulates in BUILD_DIR/fuzz-corpus/, so each run continues the last.
# Usage: tests/fuzz/run-long.sh BUILD_DIR [SECONDS per target, default 600]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SECONDS]}
IKM_FUZZ_SEED=${IKM_FUZZ_SEED:-0} IKM_FUZZ_SECONDS=${2:-600} exec "$(dirname "$0")/run-short.sh" "$build"
