#!/usr/bin/env bash
# Installs what is missing, builds gridsim and runs the main job: a simulation
# of the IEEE 14-bus model with its default settings. The program's exit
# status is the script's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"

cd build/release/model/ieee14
if [ $# -eq 0 ]; then
  set -- -r "$PWD/gridsim_res.mat"
  echo "Result file: $PWD/gridsim_res.mat"
fi
exec ./gridsim "$@"
