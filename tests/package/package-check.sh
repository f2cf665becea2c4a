#!/usr/bin/env bash
# Builds the Debian package from this build tree (cpack), checks its control
# fields and contents list, unpacks it into a scratch root, and runs the
# unpacked inkmark-cli there: it must find its data in that root, watermark
# PDFs that pass qpdf --check, and its bash completion must list the
# templates of a profile.
# usage: package-check.sh BUILD_DIR SOURCE_DIR VERSION WITH_GUI(0|1)
set -euo pipefail
build=$1
src=$2
version=$3
with_gui=$4
. "$(dirname "$0")/../common/installed-cli.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -s "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "inkmark_${version}_${arch}.deb" ] ||
  fail "package named $(basename "$deb"), not inkmark_${version}_${arch}.deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = inkmark ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)" ||
  fail "Maintainer is not \"Name <address>\": $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
field Description | awk 'length($0) > 80 { print; bad = 1 } END { exit bad }' ||
  fail "Description lines longer than 80 characters (above)"
# The programs the engine runs, and the shared libraries dpkg-shlibdeps found.
depends=$(field Depends | tr ',' '\n' | sed -E 's/^ +//; s/[ (].*//')
needed=(qpdf poppler-utils libc6 'libstdc\+\+6' 'libqpdf[0-9]+' 'libqt6core6(t64)?'
  'libqt6gui6(t64)?' 'liblog4cplus.*' 'libfontconfig1?')
if [ "$with_gui" = 1 ]; then
  needed+=('libqt6widgets6(t64)?' libqt6svg6)
fi
for dep in "${needed[@]}"; do
  grep -qxE "$dep" <<<"$depends" || fail "Depends lacks $dep: $(field Depends)"
done

# Contents: what is there, owned by root, with the modes Debian expects.
dpkg-deb -c "$deb" >"$tmp/contents.txt"
paths=$(awk '{ print $6 }' "$tmp/contents.txt")
expected=(./usr/bin/inkmark-cli
  ./usr/share/man/man1/inkmark-cli.1.gz
  ./usr/share/bash-completion/completions/inkmark-cli
  ./usr/share/doc/inkmark/copyright ./usr/share/doc/inkmark/LICENSE
  ./usr/share/doc/inkmark/changelog.gz
  ./usr/share/inkmark/base.pdf ./usr/share/inkmark/locales/en.mo
  ./usr/share/inkmark/locales/de.mo ./usr/share/inkmark/locales/fr.mo)
if [ "$with_gui" = 1 ]; then
  expected+=(./usr/bin/inkmark ./usr/share/man/man1/inkmark.1.gz
    ./usr/share/applications/inkmark.desktop
    ./usr/share/icons/hicolor/scalable/apps/inkmark.svg
    ./usr/share/inkmark/menus/helpmenu.xml)
  grep -qE '^\./usr/share/metainfo/[^/]+\.metainfo\.xml$' <<<"$paths" || fail "no metainfo file"
fi
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$paths" || { cat "$tmp/contents.txt" >&2; fail "$f is not in the package"; }
done
grep -vE '^\./(usr/.*)?$' <<<"$paths" && fail "files outside /usr (above)"
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$tmp/contents.txt" ||
  fail "files not owned by root/root (above)"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print; bad = 1 }
     $1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print; bad = 1 }
     $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print; bad = 1 }
     END { exit bad }' "$tmp/contents.txt" || fail "unexpected modes (above)"

# Unpacked into a scratch root.
dpkg-deb -x "$deb" "$tmp/root"
prefix="$tmp/root/usr"
for page in "$prefix"/share/man/man1/*.gz "$prefix/share/doc/inkmark/changelog.gz"; do
  gzip -t "$page" || fail "$page is not a valid gzip file"
done
zcat "$prefix/share/man/man1/inkmark-cli.1.gz" | grep -q "^\.TH INKMARK-CLI 1 .*\"Inkmark $version\"" ||
  fail "the manual page does not carry version $version"

[ "$(run_cli --version)" = "inkmark-cli $version" ] || fail "--version: $(run_cli --version 2>&1)"
sources=()
for source in "$src"/examples/*.pdf; do
  cp "$source" "$tmp/work/"
  sources+=("$(basename "$source")")
done
run_cli --jobs 2 --output-dir out -- "${sources[@]}" >"$tmp/run.txt" 2>&1 ||
  { cat "$tmp/run.txt" >&2; fail "watermarking with the unpacked inkmark-cli"; }
count=0
for source in "$src"/examples/*.pdf; do
  output="$tmp/work/out/$(basename "$source" .pdf)_new.pdf"
  [ -s "$output" ] || { cat "$tmp/run.txt" >&2; fail "no output for $(basename "$source")"; }
  qpdf --check "$output" >"$tmp/check.txt" 2>&1 ||
    { cat "$tmp/check.txt" >&2; fail "qpdf --check $(basename "$output")"; }
  cmp -s "$source" "$tmp/work/$(basename "$source")" || fail "a source changed"
  count=$((count + 1))
done
# base.pdf came from the unpacked data folder: nothing else is there to read.
grep -q "img wm scale factor from base pdf" "$tmp/profile/log.txt" ||
  { cat "$tmp/profile/log.txt" >&2; fail "base.pdf not found in the unpacked data folder"; }

# The unpacked completion, asking the unpacked program for template names.
completed=$(bash -c '
  source "$1"
  COMP_WORDS=("$2" --profile "$3" --template "Dem")
  COMP_CWORD=4
  _inkmark_cli
  printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/inkmark-cli" \
  "$prefix/bin/inkmark-cli" "$tmp/profile")
grep -qxF "Demo 1" <<<"$completed" || fail "completion of --template Dem gave: $completed"

echo "package $(basename "$deb") ok: $count PDFs watermarked by the unpacked inkmark-cli"
