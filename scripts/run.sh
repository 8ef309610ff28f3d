#!/usr/bin/env bash
# Installs what is missing, builds gridsim and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"

# Until the IEEE 14-bus program exists, the main job runs the oscillator test model.
cd build/release/tests/models/oscillator
if [ $# -eq 0 ]; then
  set -- -r "$PWD/oscillator_res.mat"
  echo "Result file: $PWD/oscillator_res.mat"
fi
exec ./oscillator "$@"
