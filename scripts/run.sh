#!/usr/bin/env bash
# Installs what is missing, builds gridsim and runs the main job: a simulation
# of the IEEE 14-bus model with its default settings. The program's exit
# status is the script's. The build (build/run) leaves the tests out; the
# test suite has its own build directory (scripts/test.sh, build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

# GRIDSIM_JOBS: how many compile jobs run at once (scripts/jobs.sh).
source scripts/jobs.sh
bash scripts/install-deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDSIM_BUILD_TESTS=OFF
cmake --build build/run -j "$jobs"

cd build/run/model/ieee14
if [ $# -eq 0 ]; then
  set -- -r "$PWD/gridsim_res.mat"
  echo "Result file: $PWD/gridsim_res.mat"
fi
exec ./gridsim "$@"
