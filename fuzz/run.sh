#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs them side by
# side, each for FUZZ_SECONDS (default 60) from its seed corpus; any crash fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build/fuzz}
cxx=${FUZZ_CXX:-clang++-16}
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
targets=(fuzz_json:json fuzz_json_roundtrip:json fuzz_xml:xml fuzz_settings:settings fuzz_ply:ply fuzz_cloud_inputs:cloud fuzz_colour_inputs:colour fuzz_align_inputs:align)

# Each target is one process on one core; they all run at once.
declare -A pids
for target in "${targets[@]}"; do
	name=${target%%:*}
	seeds=${target##*:}
	mkdir -p "$work/$name"
	echo "fuzz: $name for ${seconds}s"
	"$build/$name" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
		-artifact_prefix="$work/$name/" -print_final_stats=1 "$work/$name" "fuzz/corpus/$seeds" >"$work/$name.log" 2>&1 &
	pids[$name]=$!
done

failed=()
for target in "${targets[@]}"; do
	name=${target%%:*}
	status=0
	wait "${pids[$name]}" || status=$?
	echo "::: fuzz $name"
	tail -n 40 "$work/$name.log"
	if [ "$status" -ne 0 ] || ls "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-* >/dev/null 2>&1; then
		mkdir -p "$build/artifacts"
		cp "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-* "$build/artifacts/" 2>/dev/null || true
		echo "fuzz: $name failed, inputs kept in $build/artifacts" >&2
		failed+=("$name")
	fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: failed: ${failed[*]}" >&2; exit 1; }
echo "fuzz: all targets clean"
