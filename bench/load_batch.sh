#!/usr/bin/env bash
# Load test of inkmark-cli: many small PDFs and one very large one.
#
# usage: bench/load_batch.sh SANITIZER_BUILD RELEASE_BUILD [--small N] [--big-pages N] [--skip-big]
#
#   SANITIZER_BUILD  a build configured with -DIKM_SANITIZE=ON (bin/inkmark-cli)
#   RELEASE_BUILD    a Release build (bin/inkmark-cli and bin/make_sample_pdf)
#
# Checks, and exits non-zero when one fails:
#   - N small files (default 500) and a tenth of them through the sanitizer
#     build with --jobs 2: exit 0, no sanitizer or leak report, every file ok;
#   - the same counts through the release build, to compare peak memory
#     (the sanitizer's quarantine grows with every allocation, so its peak
#     says nothing about our memory use);
#   - one file of 40,000 pages through the release build with --jobs 2;
#   - every output passes `qpdf --check`, the output folder holds only whole
#     outputs, no working copy is left, and every source keeps its SHA-256.
# Peak memory is the largest resident set of inkmark-cli and its qpdf runs
# (/usr/bin/time -v, else python3's resource module).
set -euo pipefail

usage() { sed -n '4,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[[ $# -ge 2 ]] || usage
SAN=$(cd "$1" && pwd)
REL=$(cd "$2" && pwd)
shift 2
SMALL=500
BIG_PAGES=40000
SKIP_BIG=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --small) SMALL=$2; shift 2 ;;
    --big-pages) BIG_PAGES=$2; shift 2 ;;
    --skip-big) SKIP_BIG=1; shift ;;
    *) usage ;;
    esac
done
FEW=$(( SMALL / 10 > 0 ? SMALL / 10 : 1 ))
SRC_DIR=$(cd "$(dirname "$0")/.." && pwd)
MAKER=$REL/bin/make_sample_pdf
for tool in "$SAN/bin/inkmark-cli" "$REL/bin/inkmark-cli" "$MAKER"; do
    [[ -x $tool ]] || { echo "missing $tool" >&2; exit 2; }
done
command -v qpdf > /dev/null || { echo "qpdf is not installed" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ikm-load-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Checks run in subshells too, so failures are counted in a file.
fail() { echo "FAIL: $*"; echo "$*" >> "$WORK/failures"; }

# A private home, so neither the user's profile nor their files are touched;
# the runtime folder holds the program's private temporary folder.
mkdir -p "$WORK/home" "$WORK/run"
chmod 700 "$WORK/run"
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/data XDG_CONFIG_HOME=$WORK/home/config
export XDG_RUNTIME_DIR=$WORK/run QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$SRC_DIR/tests/lsan.supp

# measure LOG CMD...: runs CMD with its output in LOG.out / LOG.err; prints
# "<exit code> <seconds> <peak RSS in MiB>".
measure() {
    local log=$1
    shift
    if [[ -x /usr/bin/time ]]; then
        local code=0
        /usr/bin/time -v -o "$log.time" "$@" > "$log.out" 2> "$log.err" || code=$?
        awk -v code="$code" '
            /Maximum resident set size/ { rss = $NF / 1024 }
            /Elapsed \(wall clock\)/ {
                n = split($NF, t, ":"); s = 0
                for (i = 1; i <= n; i++) s = s * 60 + t[i]
            }
            END { printf "%d %.1f %.1f\n", code, s, rss }' "$log.time"
    else
        python3 - "$log" "$@" << 'EOF'
import resource, subprocess, sys, time
log, cmd = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
with open(log + ".out", "wb") as out, open(log + ".err", "wb") as err:
    code = subprocess.run(cmd, stdout=out, stderr=err).returncode
seconds = time.perf_counter() - start
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{code} {seconds:.1f} {rss:.1f}")
EOF
    fi
}

# check_run NAME LOG EXPECTED_FILES OUTDIR RESULT: the checks every batch gets.
check_run() {
    local name=$1 log=$2 files=$3 outdir=$4 code=$5
    [[ $code == 0 ]] || fail "$name: exit code $code (see below)"
    if grep -Eq 'Sanitizer|runtime error:' "$log.err"; then
        fail "$name: sanitizer report"
        grep -E -m5 'Sanitizer|runtime error:|SUMMARY' "$log.err" | sed 's/^/    /'
    fi
    local ok
    ok=$(grep -c '^ok ' "$log.out" || true)
    [[ $ok == "$files" ]] || {
        fail "$name: $ok of $files files ok"
        grep -m5 '^failed ' "$log.out" | sed 's/^/    /'
    }
    local written
    written=$(find "$outdir" -mindepth 1 | wc -l)
    [[ $written == "$files" ]] || fail "$name: $written entries in the output folder"
    local bad=0
    while IFS= read -r -d '' pdf; do
        qpdf --check "$pdf" > /dev/null 2>&1 || { bad=$((bad + 1)); echo "    bad: $pdf"; }
    done < <(find "$outdir" -name '*.pdf' -print0)
    [[ $bad == 0 ]] || fail "$name: $bad outputs fail qpdf --check"
    if find "$WORK/run" -name '*.pdf' | grep -q .; then
        fail "$name: working copies left in the temporary folder"
    fi
}

# batch NAME CLI JOBS FILES...: watermarks FILES into a fresh folder, checks
# the run and prints "<seconds> <peak MiB>".
batch() {
    local name=$1 cli=$2 jobs=$3
    shift 3
    local outdir=$WORK/out-$name
    mkdir -p "$outdir"
    local result
    result=$(measure "$WORK/$name" "$cli" --profile "$WORK/profile" --output-dir "$outdir" \
        --suffix _wm --jobs "$jobs" "$@")
    read -r code seconds rss <<< "$result"
    check_run "$name" "$WORK/$name" $# "$outdir" "$code" >&2
    rm -rf "$outdir"
    echo "$seconds $rss"
}

echo "making $SMALL small PDFs ..."
mkdir -p "$WORK/in"
for ((i = 0; i < SMALL; i++)); do
    # Sizes vary a little so that files differ.
    "$MAKER" "$(printf '%s/in/f%04d.pdf' "$WORK" "$i")" --pages $((1 + i % 4)) --lines $((5 + i % 20))
done
mapfile -t ALL < <(find "$WORK/in" -name 'f*.pdf' | sort)
FIRST=("${ALL[@]:0:FEW}")

if [[ $SKIP_BIG == 0 ]]; then
    echo "making a $BIG_PAGES-page PDF ..."
    "$MAKER" "$WORK/in/big.pdf" --pages "$BIG_PAGES" --lines 5
fi
(cd "$WORK/in" && sha256sum -- *.pdf > "$WORK/before.sha256")

echo "sanitizer build, --jobs 2 ..."
read -r san_few_s san_few_m <<< "$(batch san-$FEW "$SAN/bin/inkmark-cli" 2 "${FIRST[@]}")"
read -r san_all_s san_all_m <<< "$(batch san-$SMALL "$SAN/bin/inkmark-cli" 2 "${ALL[@]}")"
echo "release build, --jobs 2 ..."
read -r rel_few_s rel_few_m <<< "$(batch rel-$FEW "$REL/bin/inkmark-cli" 2 "${FIRST[@]}")"
read -r rel_all_s rel_all_m <<< "$(batch rel-$SMALL "$REL/bin/inkmark-cli" 2 "${ALL[@]}")"
if [[ $SKIP_BIG == 0 ]]; then
    echo "release build, $BIG_PAGES pages ..."
    read -r big_s big_m <<< "$(batch big "$REL/bin/inkmark-cli" 2 "$WORK/in/big.pdf")"
fi

(cd "$WORK/in" && sha256sum --quiet -c "$WORK/before.sha256") || fail "a source changed"

# Flat memory: ten times the files may not raise the peak by more than a
# fifth (plus 10 MiB of noise).
flat=$(awk -v a="$rel_few_m" -v b="$rel_all_m" 'BEGIN { print (b <= a * 1.2 + 10) ? 1 : 0 }')
[[ $flat == 1 ]] || fail "peak memory grows with the number of files: $rel_few_m -> $rel_all_m MiB"

echo
printf '%-34s %9s %11s\n' "run" "seconds" "peak MiB"
printf '%-34s %9s %11s\n' "sanitizer, $FEW small files" "$san_few_s" "$san_few_m"
printf '%-34s %9s %11s\n' "sanitizer, $SMALL small files" "$san_all_s" "$san_all_m"
printf '%-34s %9s %11s\n' "release, $FEW small files" "$rel_few_s" "$rel_few_m"
printf '%-34s %9s %11s\n' "release, $SMALL small files" "$rel_all_s" "$rel_all_m"
if [[ $SKIP_BIG == 0 ]]; then
    printf '%-34s %9s %11s\n' "release, 1 file of $BIG_PAGES pages" "$big_s" "$big_m"
fi
FAILURES=0
[[ -f $WORK/failures ]] && FAILURES=$(wc -l < "$WORK/failures")
if [[ $FAILURES == 0 ]]; then
    echo "all checks passed: no crash, no sanitizer report, every output whole, sources unchanged"
else
    echo "$FAILURES check(s) failed"
    exit 1
fi
