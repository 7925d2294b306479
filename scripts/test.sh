#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   scripts/test.sh            the normal build
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       ThreadSanitizer
# Options after the configuration go to ctest, and then only ctest runs:
#   scripts/test.sh release -L unit    the cases that open no window and play
#                                      no built game (about a minute)
#   scripts/test.sh release -L e2e     the end-to-end cases
# On a shared machine QUERN_JOBS caps how many tests run at once, as it caps
# the build's jobs (every processor without it).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${QUERN_JOBS:-}" ] && ! [[ "$QUERN_JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "QUERN_JOBS must be a whole number of at least 1, not '$QUERN_JOBS'" >&2
  exit 2
fi
bash scripts/install-deps.sh
config="${1:-release}"
shift || true
build=$(bash scripts/build.sh "$config" | tail -n 1)
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
# The leak checker's record of dynamic thread-local blocks (taken where
# __tls_get_addr is intercepted) ends up with a bogus block on a loaded machine
# and its scan at exit crashes there; those blocks are not scanned.
if [ "$config" = asan ]; then export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"; fi
# One X server around the whole run: the OpenGL tests draw into real windows.
# It never resets (as it would whenever its last client left): a test that
# connects meanwhile would fail to.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j "${QUERN_JOBS:-$(nproc)}" --timeout 600 "$@"
if [ $# -eq 0 ]; then
  # Each test program with every case in one process, twice and shuffled, as
  # a maintainer runs one; ctest above ran each case alone.
  if [ "$config" = release ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 scripts/run-whole.py "$build"
  fi
  # The vector code's plain paths, on emulated processors without AVX-512 and without AVX2.
  if [ "$config" = release ]; then bash scripts/qemu-fallbacks.sh "$build"; fi
  # Every generated file as its generator in tools/ writes it.
  bash scripts/check-generated.sh "$build"
  # Every fuzz target over its committed inputs and a fixed set of generated
  # ones: the same answer on every run (scripts/fuzz.sh <seconds> searches further).
  bash scripts/fuzz.sh check
fi
