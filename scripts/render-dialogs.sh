#!/usr/bin/env bash
# Renders every configurator dialog, filled from a sample store, to a PNG without a display:
# build/dialog-pictures/main-dialog.png, main-dialog-file-menu.png, client.png, imv-information.png
# and about.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target dialog_pictures
mkdir -p build/dialog-pictures
QT_QPA_PLATFORM=offscreen build/tests/configurator/dialog_pictures build/dialog-pictures
