#!/usr/bin/env bash
# Makes the FreeDOS diskette that the tests on a real BIOS boot, and that ZANTBOOT.IMG is made
# from, out of a FreeDOS boot diskette such as the FreeDOS project publishes.
#
#   tests/freedos-diskette.sh SOURCE.IMG FREEDOS.IMG
#
# FREEDOS.IMG becomes a 720 KB FAT12 diskette (80:2:9) holding only what the tests need: the
# source's boot sector code (which loads KERNEL.SYS), its kernel KERNEL.SYS and its shell
# COMMAND.COM, a CONFIG.SYS with SWITCHES=/N (the kernel asks nothing at boot) and the shell
# started with /P (it stays, and runs AUTOEXEC.BAT, which the tests write on their copy), and an
# AUTOEXEC.BAT of `@echo off`. Then configure with -DZANT_FREEDOS_DISKETTE=FREEDOS.IMG.
set -euo pipefail

fail() {
  echo "freedos-diskette: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: tests/freedos-diskette.sh SOURCE.IMG FREEDOS.IMG"
source=$1
target=$2
for tool in mkfs.fat mcopy mdir mattrib dd; do
  command -v "$tool" > /dev/null || fail "no $tool (Debian packages dosfstools and mtools)"
done
[ -f "$source" ] || fail "no diskette image at $source"
[ ! -e "$target" ] || fail "$target exists: name a new file"
export MTOOLS_SKIP_CHECK=1

# A file of the source diskette, wherever it lies, as mtools names it (::/FOLDER/NAME).
find_file() {
  mdir -/ -b -a -i "$source" :: 2>/dev/null | grep -i -m 1 "/$1\$" || true
}
[ "$(dd if="$source" bs=1 skip=510 count=2 2>/dev/null | od -An -tx1 | tr -d ' ')" = 55aa ] ||
  fail "$source has no boot sector"
kernel=$(mdir -b -a -i "$source" ::KERNEL.SYS 2>/dev/null || true)
[ -n "$kernel" ] || fail "$source has no KERNEL.SYS in its root folder, which its boot sector loads"
shell=$(find_file COMMAND.COM)
[ -n "$shell" ] || fail "$source holds no COMMAND.COM"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
made=$scratch/FREEDOS.IMG
mkfs.fat -C -F 12 -f 2 -r 112 -s 2 -M 0xF9 -g 2/9 -D 0 -n FREEDOS "$made" 720 > /dev/null ||
  fail "mkfs.fat failed"
# The source's jump and boot code around the new diskette's own parameters (bytes 3 to 61).
dd if="$source" of="$made" bs=1 count=3 conv=notrunc status=none &&
  dd if="$source" of="$made" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none ||
  fail "cannot copy the boot sector"

mcopy -i "$source" "$kernel" "$scratch/KERNEL.SYS" && mcopy -i "$source" "$shell" "$scratch/COMMAND.COM" ||
  fail "cannot read the kernel and the shell from $source"
printf 'SWITCHES=/N\r\nSHELL=A:\\COMMAND.COM /E:512 /P\r\n' > "$scratch/CONFIG.SYS"
printf '@echo off\r\n' > "$scratch/AUTOEXEC.BAT"
# The kernel first, as the SYS command puts it; hidden and system, as SYS leaves it.
for file in KERNEL.SYS COMMAND.COM CONFIG.SYS AUTOEXEC.BAT; do
  mcopy -i "$made" "$scratch/$file" "::$file" || fail "cannot write $file"
done
mattrib -i "$made" +h +s ::KERNEL.SYS || fail "cannot mark KERNEL.SYS hidden and system"
mv "$made" "$target" || fail "cannot write $target"
echo "freedos-diskette: $target holds $(mdir -b -a -i "$target" :: | tr '\n' ' ')"
