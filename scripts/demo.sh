#!/usr/bin/env bash
# Builds OrvDll.dll and the stand-ins into out/ and shows them at work under Wine: a host folder
# out/demo-host/ with orvhost.exe, OrvDll.dll and USERDATA\, then every scripts/demo.d/*.sh.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${ORV_DEMO_INNER:-}" ]; then
  bash scripts/deps.sh
  jobs=$(nproc 2>/dev/null || echo 2)
  echo "== building OrvDll.dll (cmake --preset win32)"
  cmake --preset win32 > /dev/null
  cmake --build build/win32 -j "$jobs" > build/demo-build.log 2>&1 || { tail -n 40 build/demo-build.log; exit 1; }
  # One X server for the whole demo, so the stand-ins share one desktop.
  if [ -z "${DISPLAY:-}" ]; then
    ORV_DEMO_INNER=1 exec xvfb-run -a bash "$0" "$@"
  fi
fi

export OUT="$root/out"
export HOST_DIR="$OUT/demo-host"
export WINEPREFIX="$root/build/win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine runs with the Chinese code page 936; the Linux tools of the demo print in plain English.
export LC_ALL=C.UTF-8

rm -rf "$OUT"
mkdir -p "$OUT"
for f in build/win32/*.dll build/win32/*.exe; do
  case "$f" in *_tests.exe) continue ;; esac  # test programs stay in the build folder
  cp "$f" "$OUT/"
done
mkdir -p "$HOST_DIR/USERDATA"
cp "$OUT/orvhost.exe" "$OUT/OrvDll.dll" "$HOST_DIR/"
echo "== built into $OUT: $(cd "$OUT" && ls *.dll *.exe | tr '\n' ' ')"
LC_ALL=zh_CN.UTF-8 python3 tests/wine/winebench.py --make-prefix

say() { printf '\n== %s\n' "$*"; }
winpath() { echo "Z:$(readlink -f "$1" | tr '/' '\\')"; }
wine_run() { LC_ALL=zh_CN.UTF-8 wine "$@"; }
orvhost() { (cd "$HOST_DIR" && LC_ALL=zh_CN.UTF-8 wine orvhost.exe --dll OrvDll.dll "$@"); }
export -f say winpath wine_run orvhost

for part in scripts/demo.d/*.sh; do
  # shellcheck disable=SC1090
  source "$part"
done
wineserver -k 2>/dev/null || true
printf '\n== demo done; the files are in %s\n' "$OUT"
