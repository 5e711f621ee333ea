#!/usr/bin/env bash
# Fetches Debian's current amd64 kernel once and keeps what the floppy guest boots: the
# uncompressed kernel, and in load order the modules of the floppy driver, of the results disk
# and of the FAT file system that a test mounts, uncompressed.
#
#   tests/guest/prepare-kernel.sh [FOLDER]
#
# FOLDER is $ZANT_GUEST_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/zant-guest; the guest tests
# look there. The package is kept in FOLDER/packages, so a second try fetches nothing. Needs
# apt-get (the package comes through `apt-get download`), dpkg-deb, and xz or zstd for the
# kernel image (Debian 12 compresses it with xz, Debian 13 with zstd) and the modules.
set -euo pipefail

modules=(floppy virtio_pci virtio_blk msdos nls_cp437)

fail() {
  echo "prepare-kernel: $*" >&2
  exit 1
}

folder=${1:-${ZANT_GUEST_DIR:-}}
if [ -z "$folder" ]; then
  if [ -n "${XDG_CACHE_HOME:-}" ]; then
    folder=$XDG_CACHE_HOME/zant-guest
  elif [ -n "${HOME:-}" ]; then
    folder=$HOME/.cache/zant-guest
  else
    fail "no folder for the guest kernel: set ZANT_GUEST_DIR, XDG_CACHE_HOME or HOME"
  fi
fi
command -v xz > /dev/null || command -v zstd > /dev/null ||
  fail "no xz or zstd, which the kernel image is compressed with (Debian packages xz-utils and zstd)"
for tool in apt-cache apt-get dpkg-deb; do
  command -v "$tool" > /dev/null || fail "no $tool: the guest kernel comes from Debian's package"
done

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | sed -n 1p
}

package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq || fail "apt-get update failed"
  package=$(kernel_package)
fi
[ -n "$package" ] || fail "apt knows no kernel package for linux-image-amd64 (as root: apt-get update)"

if [ -f "$folder/$package/vmlinux" ] &&
   [ "$(cat "$folder/$package/modules/wanted" 2>/dev/null)" = "${modules[*]}" ]; then
  ln -sfn "$package" "$folder/current"
  echo "prepare-kernel: $folder/$package is ready"
  exit 0
fi

mkdir -p "$folder/packages" || fail "cannot make $folder/packages"
[ -w "$folder/packages" ] || fail "cannot write in $folder/packages"
scratch=$(mktemp -d "$folder/.prepare-XXXXXX") || fail "cannot make a scratch folder in $folder"
trap 'rm -rf "$scratch"' EXIT

# The package, fetched into the cache once; a download that breaks off leaves nothing there.
deb=$(find "$folder/packages" -maxdepth 1 -name "${package}_*.deb" -print -quit)
if [ -z "$deb" ]; then
  echo "prepare-kernel: fetching $package"
  if ! (cd "$scratch" && apt-get download -q "$package"); then
    # Package lists older than the mirror name a version it no longer has: renew them once.
    [ "$(id -u)" = 0 ] || fail "apt-get download $package failed (as root: apt-get update)"
    apt-get update -qq || fail "apt-get update failed"
    (cd "$scratch" && apt-get download -q "$package") || fail "apt-get download $package failed"
  fi
  rm -f "$folder/packages/"*.deb
  mv "$scratch/${package}"_*.deb "$folder/packages/" || fail "cannot keep the package in $folder/packages"
  deb=$(find "$folder/packages" -maxdepth 1 -name "${package}_*.deb" -print -quit)
fi
dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb cannot unpack $deb"

# A compressed file to standard output, by its name's ending.
decompress() {
  case $1 in
    *.xz) xz -dc "$1" ;;
    *.zst) zstd -qdc "$1" ;;
    *.gz) gzip -dc "$1" ;;
    *) cat "$1" ;;
  esac
}

# The kernel image holds a compressed stream after its decompressor; QEMU starts the ELF inside
# it directly, which spares the guest decompressing it on every boot. The stream is found by
# its magic number; the decompressor complains about the bytes after it, and what matters is
# that an ELF came out.
vmlinuz=$(find "$scratch/root/boot" -maxdepth 1 -name 'vmlinuz-*' -print -quit)
[ -n "$vmlinuz" ] || fail "$package holds no /boot/vmlinuz-*"
elf() {
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}
found=
absent=
for format in xz zstd; do
  case $format in
    xz) magic=$'\xfd7zXZ\x00' ;;
    zstd) magic=$'\x28\xb5\x2f\xfd' ;;
  esac
  if ! command -v "$format" > /dev/null; then
    absent+=" $format"
    continue
  fi
  offsets=$(LC_ALL=C grep -abo "$magic" "$vmlinuz" | cut -d: -f1) || true
  for offset in $offsets; do
    tail -c +$((offset + 1)) "$vmlinuz" | "$format" -dc > "$scratch/vmlinux" 2>/dev/null || true
    if elf "$scratch/vmlinux"; then
      found=$format
      break 2
    fi
  done
done
[ -n "$found" ] || fail "no ELF kernel came out of $vmlinuz${absent:+, and these are not installed:$absent (Debian packages xz-utils and zstd)}"

# The modules lie under /lib/modules (Debian 12) or /usr/lib/modules (Debian 13), plain or
# compressed; each is kept uncompressed, after the modules it depends on, as its .modinfo
# names them. One built into the kernel (virtio_pci in Debian 13) is left out.
tree=
for candidate in "$scratch"/root/lib/modules/*/kernel "$scratch"/root/usr/lib/modules/*/kernel; do
  [ -d "$candidate" ] && tree=$candidate
done
[ -n "$tree" ] || fail "$package holds no lib/modules/*/kernel"
mkdir -p "$scratch/modules"
: > "$scratch/modules/order"
add_module() {
  grep -qx "$1" "$scratch/modules/order" && return
  grep -q "/$1\.ko\$" "$tree/../modules.builtin" 2>/dev/null && return
  local file depends dependency
  file=$(find "$tree" \( -name "$1.ko" -o -name "$1.ko.xz" -o -name "$1.ko.zst" -o -name "$1.ko.gz" \) \
    -print -quit)
  [ -n "$file" ] || fail "$package has no module $1"
  decompress "$file" > "$scratch/modules/$1.ko" || fail "cannot decompress $file"
  depends=$(tr '\0' '\n' < "$scratch/modules/$1.ko" | sed -n 's/^depends=//p' | tr ',' ' ')
  for dependency in $depends; do
    add_module "$dependency"
  done
  echo "$1" >> "$scratch/modules/order"
}
for module in "${modules[@]}"; do
  add_module "$module"
done
echo "${modules[*]}" > "$scratch/modules/wanted"

rm -rf "${folder:?}/$package"
mkdir "$folder/$package"
mv "$scratch/vmlinux" "$scratch/modules" "$folder/$package/"
ln -sfn "$package" "$folder/current"
# Kernels that Debian has since replaced are of no more use.
find "$folder" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-*' ! -name "$package" \
  -exec rm -rf {} +
echo "prepare-kernel: $folder/$package is ready ($(tr '\n' ' ' < "$folder/$package/modules/order"))"
