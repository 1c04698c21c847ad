#!/usr/bin/env bash
# The main job on a fresh machine: install what is needed, build and install the
# module, run the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build_wheel.sh
source scripts/env.sh
"$PY" examples/store_and_recall.py
