#!/usr/bin/env bash
# The Debian package made from a build: lintian finds no error, the menu entries
# and the AppStream metadata validate, it holds what the menu and the manual need,
# it depends on what the programs load at run time, and both programs started from
# its files make their catalogue in the user's data folder, not beside themselves.
#
#   package_checks.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
work="$(mktemp -d /tmp/gps-package-checks.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

deb="$(bash "$here/scripts/package.sh" --build-dir "$build" --output-dir "$work/out" | tail -n 1)"
[ -f "$deb" ] || { echo "FAIL: scripts/package.sh printed no package ($deb)" >&2; exit 1; }
echo "package: $deb"

# Errors fail; warnings are shown for whoever reads the log.
if ! lintian --fail-on error "$deb" 2>&1; then
  fail "lintian reports errors"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
ids=(org.gpscatalogue.venlorm org.gpscatalogue.sarvish)
for id in "${ids[@]}"; do
  desktop="$root/usr/share/applications/$id.desktop"
  metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
  desktop-file-validate "$desktop" || fail "desktop-file-validate $id.desktop"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $id.metainfo.xml"
  grep -qx "Icon=$id" "$desktop" || fail "$id.desktop names another icon"
  grep -q "^Categories=Office;" "$desktop" || fail "$id.desktop is not in the Office category"
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no SVG icon for $id"
  for size in 16 22 24 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ ! -f "$png" ]; then
      fail "no ${size}x${size} icon for $id"
    elif [ "$(file -b "$png" | grep -o "$size x $size")" != "$size x $size" ]; then
      fail "$png is not ${size}x${size}: $(file -b "$png")"
    fi
  done
done
grep -qx "Name\[zh_CN\]=设备查询" "$root/usr/share/applications/org.gpscatalogue.venlorm.desktop" ||
  fail "venlorm's menu entry is not 设备查询"
grep -qx "Name\[zh_CN\]=设备采集" "$root/usr/share/applications/org.gpscatalogue.sarvish.desktop" ||
  fail "sarvish's menu entry is not 设备采集"
for f in usr/bin/venlorm usr/bin/sarvish usr/share/man/man1/venlorm.1.gz usr/share/man/man1/sarvish.1.gz \
         usr/share/doc/gps-catalogue/copyright usr/share/doc/gps-catalogue/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done

# The changelog and the metadata name the version being packaged.
version="$(dpkg-deb -f "$deb" Version)"
zcat "$root/usr/share/doc/gps-catalogue/changelog.gz" | head -n 1 | grep -qF "gps-catalogue ($version)" ||
  fail "the changelog's last entry is not version $version"
for id in "${ids[@]}"; do
  grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "$id.metainfo.xml has no release $version"
done

# What the programs load by name, which dpkg-shlibdeps cannot see, and the
# libraries it must have found.
depends="$(dpkg-deb -f "$deb" Depends)"
for p in fonts-arphic-uming qt6-translations-l10n libqt6gui6 libqt6widgets6 libqt6charts6 libsqlcipher0 \
         libpq5 libxlsxwriter4; do
  grep -Eq "(^|[ ,|])$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done

# Each program from the package's files, in a user's home of its own: its
# catalogue appears in the user's data folder (XDG_DATA_HOME when set), shared by
# both programs, and nothing is written beside the programs.
start() {  # program home xdg_data_home
  local program="$1" home="$2" xdg="$3"
  mkdir -p "$home"
  env -u GPSDATA_DIR -u GPSDATA_SERVER -u XDG_DATA_HOME HOME="$home" ${xdg:+XDG_DATA_HOME="$xdg"} \
    QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" >"$home/$program.log" 2>&1 &
  pids+=("$!")
}
expect_catalogue() {  # program home folder
  local program="$1" home="$2" folder="$3" pid="${pids[-1]}"
  for _ in $(seq 1 300); do
    [ -s "$folder/GpsData.dat" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$folder/GpsData.dat" ]; then
    echo "$program made $folder/GpsData.dat"
    # An encrypted catalogue: no plain SQLite header.
    if head -c 15 "$folder/GpsData.dat" | grep -q "SQLite format"; then
      fail "$program's catalogue is not encrypted"
    fi
  else
    fail "$program made no catalogue in $folder; it made: $(cd "$home" && find . -type f | tr '\n' ' ')"
    cat "$home/$program.log" >&2
  fi
  kill -0 "$pid" 2>/dev/null || fail "$program ended: $(cat "$home/$program.log")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

start venlorm "$work/home-v" ""
expect_catalogue venlorm "$work/home-v" "$work/home-v/.local/share/gps-catalogue"
start sarvish "$work/home-s" "$work/home-s/data"
expect_catalogue sarvish "$work/home-s" "$work/home-s/data/gps-catalogue"
left="$(find "$root/usr/bin" -type f ! -name venlorm ! -name sarvish)"
[ -z "$left" ] || fail "written beside the programs: $left"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
