#!/usr/bin/env bash
# Installs what is missing and builds everything. The server itself is not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
echo "Built everything; VerimondServer is not part of the tree yet, so there is nothing to start."
