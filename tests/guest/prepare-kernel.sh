#!/usr/bin/env bash
# Fetches Debian's current amd64 kernel once and keeps what the floppy guest boots: the
# uncompressed kernel, and in load order the modules of the floppy driver, of the results disk
# and of the FAT file system that a test mounts.
#
#   tests/guest/prepare-kernel.sh [FOLDER]
#
# FOLDER is $ZANT_GUEST_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/zant-guest; the guest tests
# look there. Needs apt-get (the package comes through `apt-get download`), dpkg-deb and xz.
set -euo pipefail

folder=${1:-${ZANT_GUEST_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zant-guest}}
modules=(floppy virtio_pci virtio_blk msdos nls_cp437)

fail() {
  echo "prepare-kernel: $*" >&2
  exit 1
}

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}

package=$(kernel_package)
if [ -z "$package" ]; then
  apt-get update -qq
  package=$(kernel_package)
fi
[ -n "$package" ] || fail "apt knows no kernel package for linux-image-amd64"

if [ -f "$folder/$package/vmlinux" ] &&
   [ "$(cat "$folder/$package/modules/wanted" 2>/dev/null)" = "${modules[*]}" ]; then
  ln -sfn "$package" "$folder/current"
  echo "prepare-kernel: $folder/$package is ready"
  exit 0
fi

mkdir -p "$folder"
scratch=$(mktemp -d "$folder/.prepare-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Package lists older than the mirror name a version it no longer has: renew them once.
if ! (cd "$scratch" && apt-get download -q "$package"); then
  apt-get update -qq
  (cd "$scratch" && apt-get download -q "$package")
fi
dpkg-deb -x "$scratch"/"$package"_*.deb "$scratch/root"

# The kernel image holds an xz stream after its decompressor; QEMU starts the ELF inside it
# directly, which spares the guest decompressing it on every boot.
vmlinuz=$(ls "$scratch"/root/boot/vmlinuz-*)
offset=$(LC_ALL=C grep -abo $'\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || fail "no xz stream in $vmlinuz"
# xz complains about the bytes after the stream; what matters is that an ELF came out.
tail -c +$((offset + 1)) "$vmlinuz" | xz -dc > "$scratch/vmlinux" 2>/dev/null || true
[ "$(head -c 4 "$scratch/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ] ||
  fail "$vmlinuz did not give an ELF kernel"

# Each module after the modules it depends on, as its .modinfo names them.
tree=$(ls -d "$scratch"/root/lib/modules/*/kernel)
mkdir -p "$scratch/modules"
: > "$scratch/modules/order"
add_module() {
  grep -qx "$1" "$scratch/modules/order" && return
  local file depends dependency
  file=$(find "$tree" -name "$1.ko" | head -n 1)
  [ -n "$file" ] || fail "$package has no module $1"
  depends=$(tr '\0' '\n' < "$file" | sed -n 's/^depends=//p' | tr ',' ' ')
  for dependency in $depends; do
    add_module "$dependency"
  done
  cp "$file" "$scratch/modules/"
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
