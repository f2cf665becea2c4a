#!/usr/bin/env bash
# The main job on the bundled examples: a fresh profile in OUT/profile, then
# the CLI over it. Usage: examples/run.sh INKMARK_CLI OUT
set -euo pipefail
cli=$1
out=$2
export QT_QPA_PLATFORM=offscreen
rm -rf "$out/profile"
mkdir -p "$out"
echo "Templates of the fresh profile $out/profile:"
"$cli" --profile "$out/profile" --list-templates
