# Sourced by run.sh and test.sh: sets `jobs`, how many compile jobs (and, in
# test.sh, tests) run at once, from GRIDSIM_JOBS (default: every core,
# nproc). A value that is not a positive whole number ends the script with 2
# before it does anything.
jobs=${GRIDSIM_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "GRIDSIM_JOBS must be a positive whole number, not: $jobs" >&2
  exit 2
fi
