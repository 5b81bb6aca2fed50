#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# VMD_SANITIZE=address|thread selects a sanitizer build in its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${BUILD_DIR:-build${VMD_SANITIZE:+-$VMD_SANITIZE}}
bench=ON
[ -n "${VMD_SANITIZE:-}" ] && bench=OFF
cmake -S . -B "$build" -DVMD_SANITIZE="${VMD_SANITIZE:-}" -DVMD_BUILD_BENCH=$bench
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
