#!/bin/bash
# quarvel on Slurm: a job array runs one task per job of the list, each task
# `quarvel-batch --check LIST` with its SLURM_ARRAY_TASK_ID. From the shared
# folder that holds the list (its names are relative to that folder):
#
#   sbatch --array=0-$(( $(quarvel-batch --count jobs.list) - 1 ))%32 \
#       quarvel-array.sbatch jobs.list
#
# (%32: at most 32 tasks at once.) Each task prints its JSON line to
# quarvel-<array job>_<task>.json. Exit 1 (the job failed) and 2 (the list
# or its line is wrong) mark the task FAILED; a task on a node that fails or
# is preempted is requeued. To run the failed tasks again:
#
#   sbatch --array=$(sacct -n -X -j JOB --state=FAILED -o JobID | sed 's/.*_//' | paste -sd,) \
#       quarvel-array.sbatch jobs.list
#
# The --array below fits a list of three; the command line's takes its place.
# The memory is far above a job's 6.5 MB: the page cache of the output
# written counts against it.
#SBATCH --job-name=quarvel
#SBATCH --array=0-2
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=04:00:00
#SBATCH --output=quarvel-%A_%a.json
#SBATCH --error=quarvel-%A_%a.err
#SBATCH --requeue
set -eu
cd "${SLURM_SUBMIT_DIR:-$PWD}"
# exec: the stop Slurm sends at the time limit reaches quarvel-batch, which
# passes it on and removes the temporary files.
exec quarvel-batch --check "${1:-jobs.list}"
