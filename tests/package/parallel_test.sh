#!/usr/bin/env bash
# Filtering a photo archive as the README shows it, each file an independent
# job: GNU parallel on four cores, parallel over two machines reached by ssh,
# and the Slurm array job's tasks give the very bytes the tool gives run on
# the files one by one. A file that fails shows in the exit status and in
# parallel's job log, and --retry-failed does it again once it is mended.
# The commands are the README's; keep the two the same.
#
# Usage: parallel_test.sh TOOL SOURCE_DIR TESTDATA_DIR
set -euo pipefail
tool=$1 source_dir=$(cd "$2" && pwd) testdata=$3
PATH="$(cd "$(dirname "$tool")" && pwd):$PATH"
export PATH
# parallel quotes a remote command for the shell $SHELL names, and the ssh
# stand-in below runs it with bash, as a login shell of bash would. CI runs
# us with no SHELL at all, where parallel's quoting does not suit bash.
SHELL=$(command -v bash)
export SHELL
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
count_files() { find "$1" -type f | wc -l; }

# 50 small JPEGs, crops of one corpus photograph, in two folders, with spaces
# in the names.
photo=$testdata/jpeg/baseline_444_exifthumb_512x512.jpg
archive=$work/data/photos
mkdir -p "$archive/2019" "$archive/2020 summer"
for i in $(seq 0 49); do
  folder=2019
  [ "$i" -lt 25 ] || folder="2020 summer"
  jpegtran -copy none -crop "64x48+$((i % 7 * 64))+$((i / 7 * 64))" "$photo" \
    >"$archive/$folder/photo $i.jpg"
done

echo "One by one"
cd "$archive"
while IFS= read -r -d '' f; do
  kestrova filter --type stat-nlm "$f" --out-dir "$work/one/$(dirname "$f")"
done < <(find . -type f -iname '*.jpg' -print0)
[ "$(count_files "$work/one")" -eq 50 ] || fail "one by one: not 50 outputs"

echo "GNU parallel, -j 4"
cd "$archive"
find . -type f -iname '*.jpg' -print0 |
  parallel -0 -j 4 --joblog "$work/filter.log" \
    kestrova filter --type stat-nlm {} --out-dir "$work/filtered"/{//}
diff -r "$work/one" "$work/filtered" || fail "parallel -j 4: other bytes than one by one"
[ "$(awk -F '\t' 'NR > 1 && $7 == 0' "$work/filter.log" | wc -l)" -eq 50 ] ||
  fail "parallel -j 4: the job log has not 50 jobs that succeeded"

echo "GNU parallel over two machines (ssh stood in for)"
# Each machine's own storage is a folder of its own; the stand-in runs the
# command line ssh would hand the remote shell there, as the remote shell
# would.
# As on a machine that has run parallel before, a file stays in ~/.parallel:
# else one job's --cleanup, removing its own folder and the emptied ones
# above it, can take away ~/.parallel/tmp while another job is making its
# folder there.
for machine in node1 node2; do
  mkdir -p "$work/$machine/.parallel"
  touch "$work/$machine/.parallel/will-cite"
done
cat >"$work/ssh" <<EOF
#!/usr/bin/env bash
while [[ \$1 == -* ]]; do shift; done
machine=\$1
shift
[[ \$1 == -- ]] && shift
export HOME="$work/\$machine"
cd "\$HOME" && exec bash -c "\$*"
EOF
chmod +x "$work/ssh"
printf '2/node1\n2/node2\n' >"$work/nodes"
cd "$work/data"
find photos -type f -iname '*.jpg' -print0 |
  RSYNC_OLD_ARGS=1 parallel -0 --ssh "$work/ssh" --sshloginfile "$work/nodes" \
    --joblog "$work/ssh.log" --workdir ... --transferfile {} --return filtered/{} --cleanup \
    kestrova filter --type stat-nlm {} --out-dir filtered/{//}
diff -r "$work/one" "$work/data/filtered/photos" || fail "over ssh: other bytes than one by one"
for machine in node1 node2; do
  awk -F '\t' -v m=$machine '$2 == m' "$work/ssh.log" | grep -q . || fail "no job ran on $machine"
  [ "$(find "$work/$machine" -type f ! -path '*/.parallel/will-cite' | wc -l)" -eq 0 ] ||
    fail "--cleanup left files on $machine"
done

echo "Slurm array job's tasks, 7 files each"
cd "$work/data"
find photos -type f -iname '*.jpg' | sort >files.txt
for task in $(seq 0 7); do
  SLURM_ARRAY_TASK_ID=$task KESTROVA_BLOCK=7 \
    bash "$source_dir/packaging/filter-archive.slurm" files.txt "$work/slurm"
done
diff -r "$work/one" "$work/slurm/photos" || fail "Slurm tasks: other bytes than one by one"

echo "A file that fails, then mended"
head -c 300 "$archive/2019/photo 0.jpg" >"$archive/2019/cut short.jpg"
cd "$archive"
status=0
find . -type f -iname '*.jpg' -print0 |
  parallel -0 -j 4 --joblog "$work/retry.log" \
    kestrova filter --type stat-nlm {} --out-dir "$work/retried"/{//} 2>"$work/errors" ||
  status=$?
[ "$status" -eq 1 ] || fail "parallel's status is $status for one failed file, not 1"
grep -q "cut short.jpg" "$work/errors" || fail "the tool's message does not name the file"
failed=$(awk -F '\t' 'NR > 1 && $7 != 0 { print $9 }' "$work/retry.log")
[ "$(echo "$failed" | wc -l)" -eq 1 ] && [[ $failed == *"cut short.jpg"* ]] ||
  fail "the job log does not show the one failed file: $failed"
task_status=0
SLURM_ARRAY_TASK_ID=0 KESTROVA_BLOCK=100 bash "$source_dir/packaging/filter-archive.slurm" \
  <(find . -type f -iname '*.jpg') "$work/slurm-failed" 2>/dev/null || task_status=$?
[ "$task_status" -eq 1 ] || fail "the Slurm task's status is $task_status for a failed file, not 1"
cp "$archive/2019/photo 1.jpg" "$archive/2019/cut short.jpg"
parallel --retry-failed --joblog "$work/retry.log"
kestrova filter --type stat-nlm "./2019/cut short.jpg" --out-dir "$work/one/2019"
diff -r "$work/one" "$work/retried" || fail "--retry-failed: other bytes than one by one"
echo "All the same bytes"
