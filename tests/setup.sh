#!/usr/bin/env bash
# Makes a Debian machine ready for every test: installs the packages they need where it may, and
# prepares the floppy guest's kernel. The README's test command and CI run it first.
#
#   tests/setup.sh
#
# As root, or through sudo where it asks no password, it installs what is missing, saying what
# first; ZANT_INSTALL_PACKAGES=0 turns that off. Otherwise it says in one line what a root must
# run, and the tests that need those packages skip, each saying why.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# Everything the build, the tests and CI use, by Debian package name (Debian 12 and 13).
packages=(git cmake g++ make pkg-config file libgtest-dev googletest libfuse3-dev fuse3
          dosfstools mtools tmux util-linux e2fsprogs libcap2-bin clang groff man-db dpkg-dev
          lintian dosbox nasm qemu-system-x86 busybox-static xz-utils zstd
          bochs bochsbios vgabios)

say() {
  echo "tests/setup.sh: $*"
}

install_missing() {
  if ! command -v dpkg-query > /dev/null; then
    say "not a Debian system: install the equivalents of these Debian packages: ${packages[*]}"
    return 0
  fi
  local missing=() package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local as_root=()
  if [ "$(id -u)" != 0 ]; then
    as_root=(sudo -n)
    if [ "${ZANT_INSTALL_PACKAGES:-1}" = 0 ] || ! sudo -n true 2> /dev/null; then
      say "missing packages, the tests that need them skip; as root run: apt-get install --no-install-recommends ${missing[*]}"
      return 0
    fi
  elif [ "${ZANT_INSTALL_PACKAGES:-1}" = 0 ]; then
    say "missing packages, the tests that need them skip (ZANT_INSTALL_PACKAGES=0); to install them run: apt-get install --no-install-recommends ${missing[*]}"
    return 0
  fi
  say "installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
    { say "apt-get update failed, so nothing was installed"; return 1; }
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    { say "apt-get install failed: ${missing[*]}"; return 1; }
}

install_missing || exit 1
# The kernel the floppy tests boot; without it they skip, saying why.
if ! tests/guest/prepare-kernel.sh; then
  say "the floppy guest's kernel is not prepared (see above), so the floppy tests skip"
fi
exit 0
