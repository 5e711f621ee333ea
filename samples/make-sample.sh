#!/usr/bin/env bash
# Makes the sample diskette: a 1.44 MB FAT12 diskette image with a few small files on it.
# Needs mkfs.fat (dosfstools) and mcopy (mtools). The same tools give the same bytes each time.
set -euo pipefail
cd "$(dirname "$0")"
out=diskette.img
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/README.TXT" <<'TEXT'
This diskette was made to show ZANT at work.
Image it, write it back, and it comes out the same, sector for sector.
TEXT
printf 'line one\r\nline two\r\n\x1a' > "$work/DOSTEXT.TXT"
seq 1 20000 > "$work/NUMBERS.TXT"
for f in "$work"/*; do touch -d '1994-06-01 12:00:00' "$f"; done

rm -f "$out"
mkfs.fat -C -F 12 -n ZANTSAMPLE -i 5A414E54 --invariant "$out" 1440 >/dev/null
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=770472000
mmd -i "$out" ::DOCS
mcopy -m -i "$out" "$work/README.TXT" ::README.TXT
mcopy -m -i "$out" "$work/DOSTEXT.TXT" ::DOCS/DOSTEXT.TXT
mcopy -m -i "$out" "$work/NUMBERS.TXT" ::DOCS/NUMBERS.TXT
echo "made $out ($(stat -c %s "$out") bytes)"
