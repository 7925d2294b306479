#!/usr/bin/env bash
# Reruns every generator in tools/ into a temporary folder and compares what
# each writes with the committed file, byte for byte: a made file is never
# edited by hand, and a changed generator is committed with its output.
#   scripts/check-generated.sh [BUILD]    BUILD holds the built fontbake
#                                         (default build/release)
# The content tool (assetbuild) and glregistry write only into the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/content/levels" "$out/content/animations" "$out/content/sounds" "$out/content/textures" \
  "$out/source/runtime/quern/graphics"

python3 tools/settingsgen/generate.py "$out"
python3 tools/profilegen/generate.py "$out"
python3 tools/coursegen/coursegen.py "$out/content" >/dev/null
python3 tools/musicgen/compose.py "$out/content/sounds"
python3 tools/texturegen/texturegen.py "$out/content/textures"
"$build/tools/fontbake/fontbake" --out "$out/source/runtime/quern/graphics" >/dev/null

status=0
count=0
while IFS= read -r file; do
  count=$((count + 1))
  if ! cmp -s "$out/$file" "$file"; then
    echo "check-generated: $file is not what its generator writes" >&2
    status=1
  fi
done < <(cd "$out" && find . -type f | sed 's|^\./||' | sort)
if [ "$status" -eq 0 ]; then
  echo "check-generated: all $count generated files match their generators"
fi
exit "$status"
