#!/usr/bin/env bash
# Times zant against dd on the same copies, side by side, and reports medians and their ratios.
#
# Usage: bench/against-dd.sh [rounds]      (rounds of each pair per case, default 15)
# ZANT=path/to/zant picks the program (default build/zant). The cases on a loop device need root
# and losetup, and those on a machine with 200 unbound loop devices root and /dev/loop-control;
# without them they are left out. Everything lives in a scratch folder under /tmp (about 1.1 GB),
# removed at the end, with the loop devices made for it.
#
# Each case runs once unmeasured per program (a warm page cache, and a check that the copy is
# right), then `rounds` pairs, the order within a pair alternating. Both programs of every run
# are pinned to one processor (taskset; BENCH_CPU=N picks it, default the last, BENCH_CPU=none
# pins nothing). Before every measured run the dirty pages of the last one are synced, and the
# output of the last one is removed.
# Standard output goes to /dev/null; zant gets its Enter from a file on standard input.
# zant settles a file it writes (an image, a drive file) with one fdatasync at the end, so dd
# writing a file gets conv=fdatasync; onto the loop device both write synchronously.
set -euo pipefail

rounds=${1:-15}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "rounds must be a positive number: $rounds" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
zant=$(realpath "${ZANT:-$here/../build/zant}")
[ -x "$zant" ] || { echo "no program at $zant: cmake -S . -B build && cmake --build build" >&2; exit 2; }

scratch=$(mktemp -d /tmp/zant-bench.XXXXXX)
loop=""
unbound=()
cleanup() {
  if [ -n "$loop" ]; then losetup -d "$loop" || true; fi
  if [ ${#unbound[@]} -gt 0 ]; then "$scratch/loop_devices" remove "${unbound[@]}" || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

cc -O2 -o "$scratch/measure" "$here/measure.c"
cc -O2 -o "$scratch/loop_devices" "$here/loop_devices.c"
printf '\r' >"$scratch/enter"
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
pin=()
if [ "$cpu" != none ] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
loop_count() { find /sys/class/block -maxdepth 1 -name 'loop[0-9]*' | wc -l; }

# The drives: a 528 MB hard disk of 1024 cylinders, 16 heads and 63 sectors, and a 1.44 MB
# diskette, both of random bytes; the image that is written back differs from the drive.
hd_bytes=$((1024 * 16 * 63 * 512))
drive=$scratch/drive
floppy=$scratch/floppy
mkdir -p "$scratch/read" "$scratch/write"
head -c $hd_bytes /dev/urandom >"$drive"
head -c $hd_bytes /dev/urandom >"$scratch/write/HD.IMG"
head -c 1474560 /dev/urandom >"$floppy"

# measure <folder> <command...>: one run in that folder, its figures on standard output.
measure() {
  local folder=$1
  shift
  sync
  (cd "$folder" && "${pin[@]}" "$scratch/measure" "$scratch/enter" "$@")
}

# spoil <drive>: zeroes its first and last sector, through the drive itself.
spoil() {
  local direct=() size
  if [ -b "$1" ]; then direct=(oflag=direct); size=$(blockdev --getsize64 "$1"); else size=$(stat -c %s "$1"); fi
  dd if=/dev/zero of="$1" bs=512 count=1 conv=notrunc status=none "${direct[@]}"
  dd if=/dev/zero of="$1" bs=512 count=1 seek=$((size / 512 - 1)) conv=notrunc status=none "${direct[@]}"
}

# run_case <name> <folder> <output to remove, or -> <source to compare with> <compared file>
# with the arrays zant_env, zant_cmd and dd_cmd set; appends "round program wall cpu rss" lines
# to $scratch/<name>.
run_case() {
  local name=$1 folder=$2 output=$3 source=$4 compared=$5
  echo "-- $name: ${zant_cmd[*]##*/} against ${dd_cmd[*]}" >&2
  (
    export "${zant_env[@]}"
    for program in zant dd; do
      if [ $program = zant ]; then cmd=("${zant_cmd[@]}"); else cmd=("${dd_cmd[@]}"); fi
      # A drive that already holds the image would hide a copy that did nothing.
      [ "$output" != - ] || spoil "$compared"
      measure "$folder" "${cmd[@]}" >/dev/null
      if ! cmp -s "$source" "$compared"; then
        echo "$name: $program did not copy the disk right" >&2
        exit 1
      fi
      [ "$output" = - ] || rm -f "$folder/$output"
    done
    for round in $(seq "$rounds"); do
      if ((round % 2)); then order="zant dd"; else order="dd zant"; fi
      for program in $order; do
        if [ $program = zant ]; then cmd=("${zant_cmd[@]}"); else cmd=("${dd_cmd[@]}"); fi
        figures=$(measure "$folder" "${cmd[@]}")
        echo "$round $program $figures"
        [ "$output" = - ] || rm -f "$folder/$output"
      done
    done
  ) >"$scratch/$name"
}

hd_env=("ZANT_DRIVE_128=$drive" "ZANT_DRIVE_128_GEOMETRY=1024:16:63")
cases=()

zant_env=("${hd_env[@]}")
zant_cmd=("$zant" 128:1024:16:63 HD)
dd_cmd=(dd "if=$drive" of=HD.IMG bs=32256 conv=fdatasync)
run_case hd-file-read "$scratch/read" HD.IMG "$drive" "$scratch/read/HD.IMG"
cases+=(hd-file-read)

if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null; then
  loop=$(losetup --find --show "$drive")
  zant_env=("ZANT_DRIVE_128=$loop" "ZANT_DRIVE_128_GEOMETRY=1024:16:63")
  zant_cmd=("$zant" 128:1024:16:63 HD)
  dd_cmd=(dd "if=$loop" of=HD.IMG bs=32256 iflag=direct conv=fdatasync)
  run_case hd-loop-read "$scratch/read" HD.IMG "$drive" "$scratch/read/HD.IMG"
  cases+=(hd-loop-read)
else
  echo "-- the loop-device cases need root and losetup: left out" >&2
fi

zant_env=("${hd_env[@]}")
zant_cmd=("$zant" HD 128:1024:16:63)
dd_cmd=(dd if=HD.IMG "of=$drive" bs=32256 conv=notrunc,fdatasync)
run_case hd-file-write "$scratch/write" - "$scratch/write/HD.IMG" "$drive"
cases+=(hd-file-write)

if [ -n "$loop" ]; then
  # The drive now holds the written image, so the loop device is compared with that.
  zant_env=("ZANT_DRIVE_128=$loop" "ZANT_DRIVE_128_GEOMETRY=1024:16:63")
  zant_cmd=("$zant" HD 128:1024:16:63)
  dd_cmd=(dd if=HD.IMG "of=$loop" bs=32256 oflag=direct,dsync)
  run_case hd-loop-write "$scratch/write" - "$scratch/write/HD.IMG" "$loop"
  cases+=(hd-loop-write)
fi

zant_env=("ZANT_DRIVE_0=$floppy")
zant_cmd=("$zant" 0:80:2:18 FLOPPY)
dd_cmd=(dd "if=$floppy" of=FLOPPY.IMG bs=9216 conv=fdatasync)
run_case floppy-read "$scratch/read" FLOPPY.IMG "$floppy" "$scratch/read/FLOPPY.IMG"
cases+=(floppy-read)

# The diskette written back: the image differs from the drive, spoilt before each check.
head -c 1474560 /dev/urandom >"$scratch/write/FLOPPY.IMG"
floppy_write() {
  zant_env=("ZANT_DRIVE_0=$floppy")
  zant_cmd=("$zant" FLOPPY 0:80:2:18)
  dd_cmd=(dd if=FLOPPY.IMG "of=$floppy" bs=9216 conv=notrunc,fdatasync)
  run_case "$1" "$scratch/write" - "$scratch/write/FLOPPY.IMG" "$floppy"
  cases+=("$1")
}
floppy_write floppy-write
loops_before=$(loop_count)

# A machine with 200 more loop devices, bound to nothing: before a drive file is written ZANT
# looks at every block device, dd at none. Both writes of a drive file again.
if [ "$(id -u)" = 0 ] && [ -c /dev/loop-control ]; then
  mapfile -t unbound < <("$scratch/loop_devices" add 200)
  loops_many=$(loop_count)
  floppy_write floppy-write-200
  zant_env=("${hd_env[@]}")
  zant_cmd=("$zant" HD 128:1024:16:63)
  dd_cmd=(dd if=HD.IMG "of=$drive" bs=32256 conv=notrunc,fdatasync)
  run_case hd-file-write-200 "$scratch/write" - "$scratch/write/HD.IMG" "$drive"
  cases+=(hd-file-write-200)
else
  echo "-- the cases with 200 unbound loop devices need root and /dev/loop-control: left out" >&2
fi

fs=$(df -T "$scratch" | awk 'NR == 2 { print $2 }')
echo
echo "zant against dd, $rounds rounds of each pair, medians; ratio = median of the pairs' zant/dd"
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r), $fs"
echo "loop devices: $loops_before${loops_many:+, $loops_many in the cases named -200}; pinned: ${pin[*]:-no}"
echo "command: bench/against-dd.sh $rounds"
echo
printf '%-14s %-9s %12s %12s %8s %7s\n' case figure zant dd ratio target
for name in "${cases[@]}"; do
  awk -v name="$name" '
    function median(values, count,    sorted, i, j, t) {
      for (i = 1; i <= count; i++) sorted[i] = values[i]
      for (i = 2; i <= count; i++)
        for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
          t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
      return count % 2 ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
    }
    { figure[$2, $1, 1] = $3; figure[$2, $1, 2] = $4; figure[$2, $1, 3] = $5; if ($1 > rounds) rounds = $1 }
    END {
      split("wall_s cpu_s rss_kB", label, " ")
      split("1.05 1.10 1.00", target, " ")
      for (f = 1; f <= 3; f++) {
        for (r = 1; r <= rounds; r++) {
          z[r] = figure["zant", r, f]; d[r] = figure["dd", r, f]
          q[r] = d[r] > 0 ? z[r] / d[r] : 1
        }
        ratio = median(q, rounds)
        format = f == 3 ? "%-14s %-9s %12d %12d %8.3f %7s %s\n" : "%-14s %-9s %12.4f %12.4f %8.3f %7s %s\n"
        printf format, f == 1 ? name : "", label[f], median(z, rounds), median(d, rounds), ratio,
               "<=" target[f], ratio <= target[f] ? "met" : "MISSED"
      }
    }' "$scratch/$name"
done
