#!/usr/bin/env bash
# The main job on the bundled examples: a fresh profile in OUT/profile, then
# every example PDF watermarked with "Demo 1" into OUT. The examples folder
# is only read. Usage: examples/run.sh INKMARK_CLI OUT
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 INKMARK_CLI OUT" >&2
  exit 2
fi
cli=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM=offscreen
rm -rf "$out/profile"
mkdir -p "$out"
out=$(cd "$out" && pwd)

shopt -s nullglob
examples=("$here"/*.pdf)
if [ ${#examples[@]} -eq 0 ]; then
  echo "no example PDFs in $here" >&2
  exit 1
fi

echo "Templates of the fresh profile $out/profile:"
"$cli" --profile "$out/profile" --list-templates
echo
echo "Watermarking ${#examples[@]} examples with \"Demo 1\":"
status=0
"$cli" --profile "$out/profile" --template "Demo 1" --output-dir "$out" -- "${examples[@]}" ||
  status=$?
echo
if [ "$status" -eq 0 ]; then
  echo "Outputs are in $out (log: $out/profile/log.txt)"
else
  echo "Some examples failed (exit $status); see $out/profile/log.txt" >&2
fi
exit "$status"
