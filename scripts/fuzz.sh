#!/usr/bin/env bash
# Runs every fuzz target (fuzz/fuzz_<name>.cpp) for the given number of seconds, all targets at
# once, each starting from its committed corpus fuzz/corpus/<name>/. New inputs go to
# build/fuzz/found/<name>/, failing ones to build/fuzz/artifacts/; the committed corpus is only
# read. Ends with the executions per target and whether any target failed.
#   bash scripts/fuzz.sh SECONDS [NAME...]     (FUZZ_WORKERS=k runs k processes per target)
set -u
cd "$(dirname "$0")/.."
usage() { sed -n '2,6s/^# \{0,1\}//p' "$0"; }
case "${1:-60}" in
  -h|--help) usage; exit 0 ;;
  *[!0-9]*|0) echo "fuzz.sh: SECONDS must be a whole number above 0, not '${1}'" >&2; usage >&2; exit 2 ;;
esac
seconds=${1:-60}
shift || true
workers=${FUZZ_WORKERS:-1}

bash scripts/deps.sh || exit 1
cmake --preset fuzz > /dev/null || exit 1
cmake --build build/fuzz -j 8 > build/fuzz-build.log 2>&1 || { tail -n 30 build/fuzz-build.log; exit 1; }

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do n=$(basename "$src" .cpp); names+=("${n#fuzz_}"); done
fi

logs=build/fuzz/logs
mkdir -p "$logs" build/fuzz/artifacts
pids=()
for name in "${names[@]}"; do
  mkdir -p "build/fuzz/found/$name"
  for w in $(seq 1 "$workers"); do
    build/fuzz/fuzz_"$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
      -artifact_prefix="build/fuzz/artifacts/$name-" \
      "build/fuzz/found/$name" "fuzz/corpus/$name" > "$logs/$name.$w.log" 2>&1 &
    pids+=($!)
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

total=0
for name in "${names[@]}"; do
  runs=0
  for w in $(seq 1 "$workers"); do
    r=$(grep -E '^stat::number_of_executed_units' "$logs/$name.$w.log" | awk '{print $2}' | tail -n 1)
    runs=$((runs + ${r:-0}))
    if grep -qE '^(==[0-9]+== ?ERROR|SUMMARY: )' "$logs/$name.$w.log"; then
      echo "fuzz: $name found a failing input (log: $logs/$name.$w.log)"; status=1
    fi
  done
  total=$((total + runs))
  echo "fuzz: $name $runs executions"
done
echo "fuzz: $total executions in all"
exit $status
