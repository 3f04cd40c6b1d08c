#!/usr/bin/env bash
# The big-store timings on the real DLL under Wine, side by side for an earlier release and the DLL
# built here: for each store layout of bench/make_layouts.py (written once into build/layouts/),
# orvattach.exe times the attach, the first call of each store, the private bytes, and with --ops
# every store operation beside its floor; with --market also the market pass of every memory number
# (orvmarket.exe --mems) for both DLLs.
#
#   bash scripts/attachbench.sh [--prev FILE] [--cur FILE] [--ops] [--cap S] [--sweeps N] [--repeat N]
#                               [--market | --market-only] [--budget S] [LAYOUT...]
#   bash scripts/attachbench.sh --make-prev     # the earlier release eefc161 in ../prev-eefc161
#
# --prev FILE  the earlier DLL (default ../prev-eefc161/build/win32/OrvDll.dll, which --make-prev
#              builds from a worktree of eefc161 with that commit's own win32 preset)
# --cur FILE   the DLL to compare (default build/win32/OrvDll.dll, built here)
# --sweeps N   sweeps of each operation with --ops, the fastest counts (orvattach.exe --sweeps,
#              default 3)
# --budget S   the market pass's time budget per pass (orvmarket.exe --budget, default 10)
# --repeat N   run each layout N times (both DLLs each time, one after the other) and print, for
#              each row of figures, the median and range of each DLL's first number and the median
#              of the per-run ratio of the current DLL to the earlier one (attach times are noisy)
# --market-only  the market pass alone, no layout
# LAYOUT...    the layouts (default all; bench/make_layouts.py --list names them)
set -u
cd "$(dirname "$0")/.."
root=$PWD
prevTree=$(realpath -m "$root/../prev-eefc161")
if [ "${1:-}" = "--make-prev" ]; then
  [ -d "$prevTree" ] || git worktree add --detach "$prevTree" eefc161 || exit 1
  (cd "$prevTree" && cmake --preset win32 > /dev/null && cmake --build build/win32 -j 6 --target OrvDll) || exit 1
  echo "earlier release: $prevTree/build/win32/OrvDll.dll"
  exit 0
fi
prev=$prevTree/build/win32/OrvDll.dll
cur=$root/build/win32/OrvDll.dll
ops=() market=0 cap=() budget=() layouts=() repeat=1
while [ $# -gt 0 ]; do
  case "$1" in
    --prev) prev=$(realpath "$2"); shift 2 ;;
    --cur) cur=$(realpath "$2"); shift 2 ;;
    --ops) ops=(--ops); shift ;;
    --market) market=1; shift ;;
    --market-only) market=2; shift ;;
    --cap) cap=(--cap "$2"); shift 2 ;;
    --sweeps) cap+=(--sweeps "$2"); shift 2 ;;
    --budget) budget=(--budget "$2"); shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) layouts+=("$1"); shift ;;
  esac
done
[ -f "$prev" ] || { echo "attachbench.sh: no earlier DLL at $prev (bash scripts/attachbench.sh --make-prev)" >&2; exit 1; }
bash scripts/deps.sh || exit 1
cmake --preset win32 > /dev/null || exit 1
cmake --build build/win32 -j 6 --target OrvDll orvattach orvmarket > build/attach-build.log 2>&1 || { tail -n 30 build/attach-build.log; exit 1; }
[ -f "$cur" ] || { echo "attachbench.sh: no DLL at $cur" >&2; exit 1; }
[ "$market" = 2 ] || [ ${#layouts[@]} -gt 0 ] || mapfile -t layouts < <(python3 bench/make_layouts.py --list)
[ ${#layouts[@]} -eq 0 ] || python3 bench/make_layouts.py build/layouts "${layouts[@]}" || exit 1

export ORV_BUILD_DIR="$PWD/build/win32" WINEPREFIX="$PWD/build/win32/wineprefix"
python3 tests/wine/winebench.py --make-prefix || exit 1
host=build/win32/attach-host
rm -rf "$host"
mkdir -p "$host/USERDATA" "$host/previous" "$host/current"
cp build/win32/orvattach.exe "$host/"
cp "$prev" "$host/previous/OrvDll.dll"
cp "$cur" "$host/current/OrvDll.dll"
winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }
echo "[1] previous: $prev"
echo "[2] current:  $cur"
for layout in "${layouts[@]}"; do
  run=(wine "$host/orvattach.exe" --layout "$(winpath "build/layouts/$layout")" "${ops[@]}" "${cap[@]}"
       "$(winpath "$host/previous/OrvDll.dll")" "$(winpath "$host/current/OrvDll.dll")")
  [ -n "${DISPLAY:-}" ] || run=(xvfb-run -a "${run[@]}")
  if [ "$repeat" -le 1 ] 2>/dev/null; then
    WINEARCH=win32 WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=" "${run[@]}"
    echo
    continue
  fi
  echo "layout $layout, $repeat runs: median [lowest-highest] of each DLL, and the median of current/previous"
  for _ in $(seq "$repeat"); do
    WINEARCH=win32 WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=" "${run[@]}" 2>/dev/null
  done | python3 -c '
import re, statistics, sys
rows = {}
for line in sys.stdin:
    cells = [c.strip() for c in line.split("|")]
    if len(cells) != 3:
        continue
    nums = [re.match(r"-?[0-9.]+", c) for c in cells[1:]]
    if all(nums):
        rows.setdefault(cells[0], []).append([float(m.group(0)) for m in nums])
for label, runs in rows.items():
    prev = [r[0] for r in runs]
    cur = [r[1] for r in runs]
    ratios = [c / p for p, c in runs if p > 0]
    ratio = "%.2f" % statistics.median(ratios) if ratios else "-"
    print("%-40s | %9.2f [%.2f-%.2f] | %9.2f [%.2f-%.2f] | x%s" % (label, statistics.median(prev), min(prev), max(prev),
          statistics.median(cur), min(cur), max(cur), ratio))
'
  echo
done
if [ "$market" != 0 ]; then
  echo "== market pass, previous: $prev"
  bash scripts/market.sh --dll-file "$prev" --mems "${budget[@]}"
  echo "== market pass, current: $cur"
  bash scripts/market.sh --dll-file "$cur" --mems "${budget[@]}"
fi
