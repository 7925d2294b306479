#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/) with clang and libFuzzer in build/fuzz
# and runs them, one a core, at most QUERN_JOBS at once (every processor
# without it; the build's own jobs are QUERN_JOBS too, 3 without it):
#   scripts/fuzz.sh check [target...]
#       the test command's step: each target over its committed inputs
#       (tests/fuzz/seeds/<target> and tests/fuzz/regressions/<target>) and
#       then a fixed number of inputs generated from a fixed seed. The same
#       tree gives the same answer on any machine at any load.
#   scripts/fuzz.sh [seconds per target, default 5] [target...]
#       an open-ended search for developers: the corpus grows in
#       build/fuzz/corpus/<target> from run to run.
# Only what this run found fails it: each run keeps its crash inputs in a
# folder of its own, build/fuzz/runs/<mode>/artifacts, emptied at its start.
# The committed folders are read, never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=search
seconds=5
if [ "${1:-}" = check ]; then
  mode=check
  shift
elif [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
targets=("$@")
# On a shared machine QUERN_JOBS caps how many cores this takes, as it does
# for scripts/build.sh. Each target's run is a process of its own whose
# outcome does not depend on what runs beside it, so the cap changes how long
# a check takes, never its answer.
if [ -n "${QUERN_JOBS:-}" ] && ! [[ "$QUERN_JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "QUERN_JOBS must be a whole number of at least 1, not '$QUERN_JOBS'" >&2
  exit 2
fi
at_once="${QUERN_JOBS:-$(nproc)}"
if [ ${#targets[@]} -eq 0 ]; then
  # Every target the fuzz folder declares, in the order it declares them.
  mapfile -t targets < <(sed -n 's/^quern_add_fuzzer(\([A-Za-z0-9_]*\))$/\1/p' tests/fuzz/CMakeLists.txt)
fi

# The check's generated inputs: how many per target, and the seed they come
# from. Changing either changes what the check tries; raise the count only as
# far as the slowest target still ends well inside two minutes on one core.
check_runs=3000
check_seed=1

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/fuzz
# Warnings are the normal build's business (GCC, -Werror); clang's own set is
# silenced here so this build only has to compile.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -w" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link -w" \
    -DQUERN_FUZZ=ON -DQUERN_SANITIZE=ON -DQUERN_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${QUERN_JOBS:-3}" --target "${targets[@]}" >&2

run="$build/runs/$mode"
rm -rf "$run"
mkdir -p "$run/artifacts" "$run/logs" "$run/status"
export ASAN_OPTIONS="allocator_may_return_null=1:${ASAN_OPTIONS:-}"

# Options that keep a check's outcome a function of the tree alone:
# - no time budget: -runs and -seed fix what is tried;
# - the output corpus starts empty in this run's folder, never the search's;
# - the memory limit is checked at each allocation (-malloc_limit_mb), not by
#   the resident-size sampler, which sees a peak only if it looks at the
#   right moment (-rss_limit_mb=0 turns the sampler off);
# - -reload=0: the corpus folder is not reread on a timer;
# - no words taken from the comparisons the code made (-use_cmp=0,
#   -use_memmem=0): some of those compare clock readings, and a word that
#   differs from run to run sends the mutations elsewhere (the open search
#   keeps them);
# - the per-input timeout is only a guard against a hang: far beyond what any
#   input of these sizes takes on a loaded machine;
# - addresses stay where they were (setarch -R), so no reader that orders or
#   hashes by address takes a different path from run to run.
check_options=(-runs="$check_runs" -seed="$check_seed" -rss_limit_mb=0 -malloc_limit_mb=2048 -reload=0
  -use_cmp=0 -use_memmem=0 -timeout=300)
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi

# One target: its run's summary lines into its log, its exit status into a file.
run_target() {
  local target=$1 inputs=() dict=() options=() corpus status=0
  for folder in "tests/fuzz/seeds/$target" "tests/fuzz/regressions/$target"; do
    if [ -d "$folder" ]; then inputs+=("$folder"); fi
  done
  if [ -f "tests/fuzz/$target.dict" ]; then dict=(-dict="tests/fuzz/$target.dict"); fi
  if [ "$mode" = check ]; then
    corpus="$run/corpus/$target"
    options=("${check_options[@]}")
  else
    corpus="$build/corpus/$target"
    options=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus"
  {
    if [ "$mode" = check ]; then echo "== $target: ${check_runs} runs, seed ${check_seed}"; else echo "== $target: ${seconds}s"; fi
    "${no_aslr[@]}" "$build/tests/fuzz/$target" "${options[@]}" -print_final_stats=1 -close_fd_mask=3 \
      -artifact_prefix="$run/artifacts/$target-" "${dict[@]}" "$corpus" "${inputs[@]}" >"$run/logs/$target.full" 2>&1 ||
      status=$?
    grep -E '^(stat::|INFO: (Running|Loaded|seed)|==[0-9]+==|SUMMARY|Done|#[0-9]+[[:space:]]+DONE|artifact_prefix|Test unit written)' \
      "$run/logs/$target.full" || true
  } >"$run/logs/$target.log"
  echo "$status" >"$run/status/$target"
}
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait
failed=0
for target in "${targets[@]}"; do
  cat "$run/logs/$target.log" >&2
  status=$(cat "$run/status/$target")
  if [ "$status" != 0 ]; then
    echo "$target failed (exit status $status): its whole output is $run/logs/$target.full;" \
      "what it found: $(ls "$run/artifacts/$target-"* 2>/dev/null | tr '\n' ' ')" >&2
    failed=1
  fi
done
exit "$failed"
