#!/usr/bin/env bash
# Installs what is needed, builds the query tool and starts it. The program and its
# catalogue live in $VENLORM_HOME (default ~/.local/share/venlorm), which no rebuild
# or clean touches. Without a display the window runs under Xvfb and a screenshot
# is saved beside the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGPS_BUILD_TESTS=OFF -DGPS_BUILD_BENCHMARKS=OFF
cmake --build build-run -j "$(nproc)" --target venlorm sarvish

home="${VENLORM_HOME:-$HOME/.local/share/venlorm}"
mkdir -p "$home"
install -m 0755 build-run/query_tool/venlorm "$home/venlorm"
install -m 0755 build-run/collector/sarvish "$home/sarvish"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$home/venlorm"
fi

shot="$home/venlorm-screenshot.png"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" & pid=$!
  sleep 4
  import -window root "$2"
  kill "$pid"
' _ "$home/venlorm" "$shot"
echo "No display here: venlorm ran under Xvfb; screenshot saved to $shot"
echo "Catalogue: $home/GpsData.dat"
