#!/usr/bin/env bash
# Runs the tests of the code with vector paths on two emulated processors, so
# the plain paths beside the vector ones keep passing on a machine that takes
# the widest: Haswell (AVX2 and carry-less multiplies, no AVX-512) and qemu64
# (SSE2 and SSE3 only). Needs qemu-x86_64 (Debian's qemu-user).
#   scripts/qemu-fallbacks.sh [BUILD]      default build/release
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"

# Program, then the tests of it that reach a vector path (death tests left
# out: they fork, which is slow under emulation and checks no vector code).
programs=(
  "runtime/quern/strings/quern_strings_tests" "Hashes.*"
  "runtime/quern/audio/quern_audio_tests" "SampleConversion.*:SampleBuffer.*"
  "runtime/harmonize/extensions/harmonize_extensions_tests" "TransformExt.*"
  "runtime/harmonize/systems/harmonize_systems_tests" "SanityChecksumSystem.*:RenderSystem*"
  "runtime/quern/graphics/quern_graphics_tests" "PixelByteShuffle*:PixelConverter*"
  "runtime/quern/physics/particles/quern_particles_tests" "*"
  "runtime/quern/entity/quern_entity_tests" "WorldIteration.*"
  "runtime/quern/visuals/quern_visuals_tests" "IndexBounds.*"
)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for cpu in Haswell qemu64; do
  for ((i = 0; i < ${#programs[@]}; i += 2)); do
    program="$build/tests/${programs[i]}"
    if ! qemu-x86_64 -cpu "$cpu" "$program" --gtest_filter="${programs[i + 1]}:-*DeathTest*" --gtest_brief=1 >"$log" 2>&1; then
      cat "$log" >&2
      echo "qemu-fallbacks: $(basename "$program") failed on $cpu" >&2
      exit 1
    fi
    # A filter that matches nothing runs nothing: that is a failure, not a pass.
    ran=$(grep -m1 -oE '[0-9]+ tests? from [0-9]+ test suites? ran' "$log" | cut -d' ' -f1 || true)
    if [ -z "$ran" ] || [ "$ran" -eq 0 ]; then
      cat "$log" >&2
      echo "qemu-fallbacks: no test of $(basename "$program") matches ${programs[i + 1]}" >&2
      exit 1
    fi
    echo "qemu-fallbacks: $(basename "$program") on $cpu: $ran tests passed"
  done
done
