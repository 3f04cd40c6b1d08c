#!/usr/bin/env bash
# Builds the release: dist/OrvDll-<version>-win32.zip with OrvDll.dll, orvhost.exe, orvtrader.exe, orvctl.exe,
# README.txt, the documentation as HTML pages and SHA256SUMS.
#
#   bash scripts/package.sh [--build-dir DIR] [--dist DIR]
#
# The binaries are built in their own folder (default build/package) with the win32 preset's
# release settings; only the four shipped targets are built. The zip is reproducible: the same
# tree gives the same bytes in any folder and at any time. Its entries are dated from
# SOURCE_DATE_EPOCH, else from the time of the commit checked out.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=build/package
dist_dir=dist
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --dist) dist_dir=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh

version=$(sed -n 's/^project(OrvDll VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

# A checkout of its own (not a copy of the tree inside some other repository's folder).
checkout=0
[ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null || true)" = "$root" ] && checkout=1
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ $checkout -eq 0 ]; then
    echo "package: not a git checkout; set SOURCE_DATE_EPOCH (seconds since 1970) for the zip's file dates" >&2
    exit 1
  fi
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
if [ $checkout -eq 1 ] && [ -n "$(git -C "$root" status --porcelain)" ]; then
  echo "package: note: the tree has uncommitted changes; the zip is built from them, not from the commit"
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
mkdir -p "$build_dir"
log="$build_dir/package-build.log"
echo "== building OrvDll $version in $build_dir"
if ! { cmake --preset win32 -B "$build_dir" && \
       cmake --build "$build_dir" -j "$jobs" --target OrvDll orvhost orvtrader orvctl; } > "$log" 2>&1; then
  tail -n 40 "$log"
  echo "package: the build failed (log: $log)" >&2
  exit 1
fi

zip="$dist_dir/OrvDll-$version-win32.zip"
python3 scripts/package.py --build "$build_dir" --version "$version" --epoch "$SOURCE_DATE_EPOCH" --out "$zip"
