#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan + UBSan in build-fuzz/ and runs each one
# from its seeds for a share of FUZZ_SECONDS (default 60 s in all). Fails on any crash, leak,
# time-out or sanitizer report; the failing input is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Absolute paths: a target may change its working folder.
build=$PWD/build-fuzz
total=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B "$build" -DVMD_BUILD_FUZZ=ON -DVMD_SANITIZE=address -DVMD_BUILD_BENCH=OFF
cmake --build "$build" --target vmd_fuzz_targets -j"$(nproc)"

mapfile -t targets < "$build/fuzz/targets.txt"
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz targets" >&2
  exit 1
fi
share=$(( total / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1

mkdir -p "$build/artifacts"
failed=()
for target in "${targets[@]}"; do
  # New inputs go to the build folder's corpus; the seeds in the tree stay as committed.
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "run-fuzz: $target for ${share}s"
  if ! "$build/fuzz/$target" -max_total_time="$share" -timeout=10 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" "$PWD/fuzz/corpus/$target"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "run-fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "run-fuzz: all ${#targets[@]} targets ran clean"
