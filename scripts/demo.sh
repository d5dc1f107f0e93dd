#!/usr/bin/env bash
# Generates the default sample project under build/demo/, runs each process
# of the module on it through the host and prints what came out against the
# sample's truth. Stops at the first process that fails (the next one would
# read what it did not write) and then fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools=${ARDAN_TOOLS:-$root/build/release/tools}
demo=${ARDAN_DEMO:-$root/build/demo}
project=$demo/project
logs=$demo/logs

for tool in ardan-sample ardan-reconstruct ardan-sample-report; do
  if [ ! -x "$tools/$tool" ]; then
    echo "demo: $tools/$tool is missing; run 'make build' first" >&2
    exit 1
  fi
done

# The demo's own project is made anew: an earlier run's house matrix would
# otherwise be kept.
rm -rf "$project" || exit 1
mkdir -p "$demo" "$logs" || exit 1
start=$(date +%s%N)
"$tools/ardan-sample" "$project" || exit 1
ms=$(( ($(date +%s%N) - start) / 1000000 ))
printf 'demo: generated in %d.%03d s\n' $((ms / 1000)) $((ms % 1000))

failed=0
statuses=()
for process in align cloud colour; do
  err=$logs/$process.err
  if "$tools/ardan-reconstruct" --log-folder "$logs/$process" "$project" "$process" >"$logs/$process.out" 2>"$err"; then
    statuses+=("$process=ran")
  else
    statuses+=("$process=failed")
    failed=1
    echo "demo: $process failed:" >&2
    tail -n 5 "$err" >&2
    break
  fi
done

echo
"$tools/ardan-sample-report" "$project" "${statuses[@]}" || failed=1
echo
echo "Console logs and the host's output per process: $logs"
[ $failed -eq 0 ] || echo "demo: a process failed" >&2
exit $failed
