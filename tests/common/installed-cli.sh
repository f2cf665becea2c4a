# Sourced by the tests that run an installed inkmark-cli (POSIX sh): a
# scratch folder $tmp removed on exit, fail, and run_cli ARGS..., which runs
# $prefix/bin/inkmark-cli in $tmp/work with a home, cache, runtime folder
# and profile ($tmp/profile) of its own.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$tmp/home" "$tmp/run" "$tmp/work"
chmod 700 "$tmp/run"

run_cli() {
  (cd "$tmp/work" && env HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
    XDG_DATA_HOME="$tmp/home/data" XDG_CONFIG_HOME="$tmp/home/config" \
    XDG_CACHE_HOME="$tmp/home/cache" \
    INKMARK_PROFILE="$tmp/profile" timeout 120 "$prefix/bin/inkmark-cli" "$@")
}
