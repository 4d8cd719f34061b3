#!/usr/bin/env bash
# A Slurm array job that filters a photo archive with kestrova, each task a
# block of the files in a list, one file a line (names with a line break in
# them are not for this script). Submitted from the folder the list's paths
# are relative to, on storage every node sees:
#
#   find photos -type f -iname '*.jpg' | sort > files.txt
#   sbatch --array=0-$(( ($(wc -l < files.txt) + 99) / 100 - 1 )) \
#     /usr/share/kestrova/filter-archive.slurm files.txt filtered
#
# writes filtered/photos/... as the archive's folders are. A task's exit
# status is 1 when any of its files failed (the task's log names them), so
# sacct shows which tasks to submit again (--array=3,17). KESTROVA_BLOCK
# (100) sets the files per task, KESTROVA_TYPE (stat-nlm) the filter type.
#SBATCH --job-name=kestrova-filter
#SBATCH --cpus-per-task=4
#SBATCH --mem=2G
#SBATCH --output=kestrova-filter-%A_%a.log
set -u
list=$1 out=$2
block=${KESTROVA_BLOCK:-100}
first=$((SLURM_ARRAY_TASK_ID * block + 1))
status=0
while IFS= read -r file; do
  kestrova filter --type "${KESTROVA_TYPE:-stat-nlm}" "$file" \
    --out-dir "$out/$(dirname "$file")" || status=1
done < <(sed -n "${first},$((first + block - 1))p" "$list")
exit $status
