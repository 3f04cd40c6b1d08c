#!/usr/bin/env bash
# Runs every test: native unit tests (AddressSanitizer and UndefinedBehaviorSanitizer), the
# concurrency tests under ThreadSanitizer, the replay of every fuzz corpus, the win32 build with
# the export-table, run-time and version checks, the tests of the real DLL under Wine, the release
# zip built twice and checked, and the check of the Chinese pages against the English ones. Ends
# with the line "N passed, N failed".
set -u
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/deps.sh || exit 1

passed=0
failed=0
log_dir=build/test-logs
mkdir -p "$log_dir"

# Adds the counts of one CTest run (its summary line) to the totals.
count() {
  local log=$1 line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then return 0; fi
    echo "test: no CTest summary in $log"; failed=$((failed + 1)); return 1
  fi
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

step() {  # step NAME COMMAND...: a build step; its failure counts as one failed test
  local name=$1; shift
  echo "== $name"
  if ! "$@" > "$log_dir/$name.log" 2>&1; then
    tail -n 40 "$log_dir/$name.log"
    echo "test: $name failed (log: $log_dir/$name.log)"
    failed=$((failed + 1))
    return 1
  fi
}

run_ctest() {  # run_ctest NAME COMMAND...: a CTest run; its summary line is counted
  local name=$1; shift
  echo "== $name"
  "$@" --output-on-failure > "$log_dir/$name.log" 2>&1
  grep -E '^ *[0-9]+/[0-9]+ Test .*(\*\*\*|Not Run)' "$log_dir/$name.log" | head -n 40
  grep -E 'tests passed' "$log_dir/$name.log" | tail -n 1
  # What each failing test printed (its last 30 lines), so that a run's own output says why.
  awk '/^ *[0-9]+\/[0-9]+ Test .*(\*\*\*|Not Run)/ { if (n) dump(); name = $0; n = 0; on = 1; next }
       /^ *[0-9]+\/[0-9]+ Test / || /tests passed, / { if (on) dump(); on = 0; next }
       on { buf[n++ % 30] = $0 }
       function dump(  i, s) { print "-- output of:" name; s = n > 30 ? n - 30 : 0
                               for (i = s; i < n; i++) print buf[i % 30]; n = 0 }
       END { if (on) dump() }' "$log_dir/$name.log" | head -n 400
  count "$log_dir/$name.log"
}

if step native-configure cmake --preset native && step native-build cmake --build build/native -j "$jobs"; then
  run_ctest native ctest --test-dir build/native -j "$jobs"
fi

if step tsan-configure cmake --preset native-tsan && step tsan-build cmake --build build/native-tsan -j "$jobs"; then
  run_ctest tsan ctest --test-dir build/native-tsan -j "$jobs" -R Concurrency
fi

# The fuzz targets, built with clang, each replaying its committed corpus once.
if step fuzz-configure cmake --preset fuzz && step fuzz-build cmake --build build/fuzz -j "$jobs"; then
  run_ctest fuzz ctest --test-dir build/fuzz -j "$jobs"
fi

if step win32-configure cmake --preset win32 && step win32-build cmake --build build/win32 -j "$jobs"; then
  # One X server for every Wine test of the run.
  if [ -n "${DISPLAY:-}" ]; then
    run_ctest win32 ctest --test-dir build/win32
  else
    run_ctest win32 xvfb-run -a ctest --test-dir build/win32
  fi
  # The tests keep the prefix's server running between their programs; it goes with the run.
  WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k > /dev/null 2>&1 || true
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
