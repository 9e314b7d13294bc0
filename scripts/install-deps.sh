#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need
# (clang-format checks the code's layout).
# Works as root or through sudo on a fresh Debian 12 machine.
set -euo pipefail

# The build: compiler, CMake with Ninja, Qt with Qt Charts (whose CMake package
# needs Qt OpenGL's, which qt6-charts-dev does not pull in), SQLCipher,
# libxlsxwriter, minizip and expat (read xlsx files), Google Benchmark, libpq. The
# tests: python3 (reads exported files back), a PostgreSQL 15 server (each test
# run starts its own). The benchmarks: the sqlcipher shell as the bare engine,
# psql and pgbench for the server. The run script: Xvfb and ImageMagick for a
# picture when there is no display. The windows' Song-style font, and Qt's own
# texts in Chinese. The Debian package
# (scripts/package.sh) and its checks: rsvg-convert draws the icons' PNG sizes,
# dpkg-shlibdeps (dpkg-dev, with file) finds the libraries it depends on, lintian,
# desktop-file-validate and appstreamcli check it. LibreOffice Calc (headless, about
# a minute to install) reads the CSV export back as a user opens it.
PACKAGES=(
  cmake g++ pkg-config ninja-build clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n
  libsqlcipher-dev sqlcipher
  libxlsxwriter-dev libminizip-dev libexpat1-dev python3
  postgresql libpq-dev
  libbenchmark-dev
  xvfb xauth imagemagick
  fonts-arphic-uming fontconfig
  librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream
  libreoffice-calc-nogui
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
