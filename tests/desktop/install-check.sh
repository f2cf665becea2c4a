#!/bin/sh
# Installs the build into a scratch DESTDIR and checks the installed layout:
# every file where a Linux desktop looks for it, and the installed
# inkmark-cli finding its data in <prefix>/share/inkmark (templates listed,
# a file watermarked with the image scale factor measured on base.pdf).
# usage: install-check.sh BUILD_DIR APP_ID
set -eu
build=$1
app_id=$2
. "$(dirname "$0")/../common/installed-cli.sh"

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; }
prefix="$tmp/root/usr"

for f in bin/inkmark bin/inkmark-cli \
  share/applications/inkmark.desktop \
  share/icons/hicolor/scalable/apps/inkmark.svg \
  "share/metainfo/$app_id.metainfo.xml" \
  share/inkmark/base.pdf \
  share/inkmark/locales/en.mo share/inkmark/locales/de.mo share/inkmark/locales/fr.mo \
  share/inkmark/menus/helpmenu.xml share/inkmark/menus/templatemenu.xml \
  share/doc/inkmark/LICENSE; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done
for f in bin/inkmark bin/inkmark-cli; do
  [ -x "$prefix/$f" ] || fail "$f is not executable"
done
# The data must not be looked for beside the programs.
[ ! -e "$prefix/bin/locales" ] || fail "locales installed into bin/"

# The installed program, with a profile, home and runtime folder of its own.
run_cli --list-templates >"$tmp/list.txt" 2>&1 ||
  { cat "$tmp/list.txt" >&2; fail "inkmark-cli --list-templates"; }
grep -q "Demo 1" "$tmp/list.txt" || { cat "$tmp/list.txt" >&2; fail "no Demo 1 template listed"; }

cp "$prefix/share/inkmark/base.pdf" "$tmp/work/source.pdf"
run_cli --quiet source.pdf >"$tmp/run.txt" 2>&1 || { cat "$tmp/run.txt" >&2; fail "watermarking"; }
[ -s "$tmp/work/source_new.pdf" ] || fail "no output written"
if command -v pdftoppm >/dev/null 2>&1; then
  grep -q "img wm scale factor from base pdf" "$tmp/profile/log.txt" ||
    { cat "$tmp/profile/log.txt" >&2; fail "base.pdf not found in the installed data folder"; }
fi
echo "installed layout ok"
