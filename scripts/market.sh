#!/usr/bin/env bash
# Builds the DLL and the market-pass timing program (win32 preset) and runs it under Wine in a
# fresh host folder (build/win32/market-host: orvmarket.exe, OrvDll.dll, USERDATA). Arguments go
# to the program: bash scripts/market.sh [--dll-file FILE] [--mem M | --mems] [--rounds R] [N...]
# --dll-file FILE (first) runs that DLL (for example an earlier release's) instead of the one built
# here; it is copied into the host folder as OrvDll.dll.
set -u
cd "$(dirname "$0")/.."
dll=build/win32/OrvDll.dll
host=build/win32/market-host
if [ "${1:-}" = "--dll-file" ] && [ $# -ge 2 ]; then
  dll=$(realpath "$2")
  host=build/win32/market-host-other
  shift 2
fi
bash scripts/deps.sh || exit 1
cmake --preset win32 > /dev/null || exit 1
cmake --build build/win32 -j 6 --target OrvDll orvmarket > build/market-build.log 2>&1 || { tail -n 30 build/market-build.log; exit 1; }
[ -f "$dll" ] || { echo "market.sh: no DLL at $dll" >&2; exit 1; }

export ORV_BUILD_DIR="$PWD/build/win32" WINEPREFIX="$PWD/build/win32/wineprefix"
python3 tests/wine/winebench.py --make-prefix || exit 1
rm -rf "$host"
mkdir -p "$host/USERDATA"
cp build/win32/orvmarket.exe "$host/"
cp "$dll" "$host/OrvDll.dll"
run=(wine "$host/orvmarket.exe" "$@")
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a "${run[@]}")
WINEARCH=win32 WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=" "${run[@]}"
