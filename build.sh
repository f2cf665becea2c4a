#!/usr/bin/env bash
# One entry point for a fresh Debian machine:
#   ./build.sh run    install what is missing, build, watermark the bundled examples
#   ./build.sh test   install what is missing, build with sanitizers, run every test
#   ./build.sh package  install what is missing, build a release, make the Debian package
#   ./build.sh deps   only install the packages
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(
  cmake g++ make pkg-config libgtest-dev
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev
  libqpdf-dev qpdf poppler-utils liblog4cplus-dev
  fonts-dejavu-core fonts-liberation2 fonts-noto-cjk zlib1g-dev
  fonts-crosextra-carlito fonts-crosextra-caladea libfontconfig-dev
  libqt6svg6 qt6-translations-l10n libarchive-dev libdeflate-dev
  dpkg-dev file
)
# Only the tests need these: clang with libFuzzer for the short fuzzing run; an X
# server, the accessibility bus and its Python client for the end-to-end tests of
# the desktop program; ImageMagick for their screenshots; MuPDF as a second renderer;
# the validators of the desktop file and the AppStream metainfo file.
TEST_PACKAGES=(clang libclang-rt-14-dev xvfb xauth dbus at-spi2-core python3-pyatspi
  imagemagick xdotool mupdf-tools desktop-file-utils appstream)

install_deps() { # extra packages...
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

build_release() {
  configure_and_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DIKM_BUILD_TESTS=OFF
}

run_examples() {
  build_release
  "$ROOT/examples/run.sh" "$ROOT/build/release/bin/inkmark-cli" "$ROOT/out"
}

# The .deb of a release build, in build/package; prints its path.
make_package() {
  build_release >&2
  local out="$ROOT/build/package"
  rm -rf "$out"
  cpack --config "$ROOT/build/release/CPackConfig.cmake" -G DEB -B "$out" >&2
  rm -rf "$out/_CPack_Packages"
  ls "$out"/*.deb
}

run_tests() {
  configure_and_build "$ROOT/build/test" -DCMAKE_BUILD_TYPE=Debug -DIKM_DEVELOPER=ON \
    -DIKM_SANITIZE=ON -DIKM_BUILD_TESTS=ON
  export QT_QPA_PLATFORM=offscreen
  export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="detect_leaks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  (cd "$ROOT/build/test" && ctest --output-on-failure -j"$JOBS" --timeout 900)
  if [ -x "$ROOT/tests/fuzz/run-short.sh" ]; then
    "$ROOT/tests/fuzz/run-short.sh" "$ROOT/build/fuzz"
  fi
}

case "${1:-}" in
  deps) install_deps "${TEST_PACKAGES[@]}" ;;
  run) install_deps; run_examples ;;
  test) install_deps "${TEST_PACKAGES[@]}"; run_tests ;;
  package) install_deps; make_package ;;
  *) echo "usage: $0 run|test|package|deps" >&2; exit 2 ;;
esac
