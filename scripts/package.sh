#!/usr/bin/env bash
# Builds the Debian package of both programs (venlorm, sarvish) with their menu
# entries, icons and manual pages, and prints the path of the .deb on its last line.
#
#   package.sh                     installs what is needed, builds the two programs in
#                                  build-deb/ (Release, Debian's hardening flags) and
#                                  packages them there
#   package.sh --build-dir DIR     packages a build already configured in DIR (the test
#                                  command's own), bringing only the programs and their
#                                  files up to date there
#   --output-dir DIR               where the .deb is written (default: the build folder)
#
# Install it with `sudo apt install ./gps-catalogue_*.deb`; `sudo apt remove
# gps-catalogue` removes it (the users' catalogues in their data folders stay).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --output-dir) out="$2"; shift 2 ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  bash "$here/scripts/install-deps.sh" >&2
  build="$here/build-deb"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    # Debian's own hardening flags, as a package built by the Debian tools gets.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DGPS_BUILD_TESTS=OFF -DGPS_BUILD_BENCHMARKS=OFF \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
  fi
fi
build="$(cd "$build" && pwd)"
[ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: $build is not a configured build" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target venlorm sarvish gps_packaging_files >&2

out="${out:-$build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out"/gps-catalogue_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out" >&2
# CPack's staging folder is of no further use.
rm -rf "$out/_CPack_Packages"
deb="$(ls "$out"/gps-catalogue_*.deb)"
echo "$deb"
