#!/usr/bin/env bash
# scripts/test.sh runs as many tests at once as QUERN_JOBS says, as
# scripts/build.sh and scripts/fuzz.sh take it (every processor without it),
# and refuses a QUERN_JOBS that is not a whole number of at least 1 before it
# installs or builds anything. The script runs from a copy whose
# install-deps.sh and build.sh do nothing, with an xvfb-run that only runs
# its command and a ctest that notes its arguments.
set -euo pipefail
script="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/scripts" "$root/bin"
cp "$script" "$root/scripts/test.sh"
printf '#!/usr/bin/env bash\necho ran >> "%s/installed"\n' "$root" > "$root/scripts/install-deps.sh"
printf '#!/usr/bin/env bash\necho build/release\n' > "$root/scripts/build.sh"
printf '#!/usr/bin/env bash\nwhile [ "${1:-}" = -a ] || [ "${1:-}" = -s ]; do [ "$1" = -s ] && shift; shift; done\nexec "$@"\n' \
  > "$root/bin/xvfb-run"
printf '#!/usr/bin/env bash\necho "$*" > "%s/ctest-arguments"\n' "$root" > "$root/bin/ctest"
chmod +x "$root/bin/xvfb-run" "$root/bin/ctest"

failures=0
# $1: QUERN_JOBS ("unset" for none); $2: the -j ctest must get, or "refused".
check() {
  rm -f "$root/ctest-arguments" "$root/installed"
  local status=0
  if [ "$1" = unset ]; then
    env -u QUERN_JOBS PATH="$root/bin:$PATH" bash "$root/scripts/test.sh" release -L unit > "$root/said" 2>&1 || status=$?
  else
    QUERN_JOBS="$1" PATH="$root/bin:$PATH" bash "$root/scripts/test.sh" release -L unit > "$root/said" 2>&1 || status=$?
  fi
  if [ "$2" = refused ]; then
    if [ "$status" -ne 2 ] || [ -e "$root/installed" ] || [ -e "$root/ctest-arguments" ] \
      || ! grep -q "QUERN_JOBS must be a whole number of at least 1, not '$1'" "$root/said"; then
      echo "QUERN_JOBS=$1: not refused before anything ran (status $status): $(cat "$root/said")"
      failures=$((failures + 1))
    fi
    return
  fi
  local arguments
  arguments=$(cat "$root/ctest-arguments" 2>/dev/null || echo "(ctest did not run)")
  if [ "$status" -ne 0 ] || [[ " $arguments " != *" -j $2 "* ]] || [[ " $arguments " != *" -L unit"* ]]; then
    echo "QUERN_JOBS=$1: ctest got '$arguments' (status $status), not -j $2 and the options given"
    failures=$((failures + 1))
  fi
}

check unset "$(nproc)"
check 1 1
check 3 3
check 0 refused
check two refused
check -4 refused
[ "$failures" -eq 0 ]
