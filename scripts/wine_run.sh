#!/usr/bin/env bash
# Runs a Windows program under Debian's wine (64-bit only): CMake's emulator for
# the Windows build (cmake/zig.cmake), so CTest and gtest's test discovery run the
# test programs here.
#   WINEPREFIX  the wine prefix; made on first use (wineboot), one per run is best
#               (scripts/windows.sh puts a fresh one in the build directory)
# No display is needed; wine's own messages are silenced, .NET and the HTML engine
# are never offered for download.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "wine_run: no $wine (bash scripts/setup.sh windows)" >&2; exit 127; }
if [ ! -f "$WINEPREFIX/.vc-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.vc-ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1
      /usr/lib/wine/wineserver -w
      touch "$WINEPREFIX/.vc-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
