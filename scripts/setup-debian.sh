#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# skipping those already present. Runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # OpenImageIO's CMake package names its command-line tools among its
  # targets, so configuring fails unless openimageio-tools is present too.
  libopenimageio-dev openimageio-tools fonts-dejavu-core
  # Little CMS: CIELAB and CIEDE2000 for the look measurements.
  liblcms2-dev
  clang libclang-rt-14-dev
  # Peers of the benchmarks only, never linked by the plug-in; CMake finds
  # OpenCV through its own package files and libavfilter through pkg-config
  # (listed above), whose Requires.private the -dev packages bring along.
  libopencv-dev libavfilter-dev
  locales
  # The GPU road runs on OpenCL, loaded at run time through the ICD loader;
  # PoCL gives machines without a GPU an OpenCL device on the CPU (it pulls
  # clang-15, LLVM 15 and the linker it compiles kernels with). clinfo shows
  # which devices the loader finds.
  ocl-icd-libopencl1 pocl-opencl-icd clinfo
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
