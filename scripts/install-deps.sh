#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the interop oracles use.
# Does nothing unless run as root (then it uses apt-get).
set -euo pipefail
packages=(g++ g++-multilib cmake ninja-build pkg-config libgtest-dev libgmock-dev
          libtiff-dev libtiff-tools imagemagick netpbm python3-pil libjpeg-turbo-progs
          libgsf-bin python3-olefile clang-14 libclang-rt-14-dev groff-base
          python3-dev python3-pytest python3-setuptools python3-venv python3-pip
          python3-matplotlib python3-distributed python3-tqdm python3-tifffile)
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: skipping apt-get; needs: ${packages[*]}" >&2
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
