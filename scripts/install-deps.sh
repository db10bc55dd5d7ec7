#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the project needs.
# Idempotent: packages already present are left as they are. Run as root (or with sudo).
#
#   scripts/install-deps.sh           the build, the tests, the dialog and the fuzz targets
#   scripts/install-deps.sh --tools   also what the fault-scenario, soak and memcheck scripts
#                                     use (network namespaces, iptables, valgrind, python3)
set -euo pipefail

packages=(
  build-essential g++ g++-multilib cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libsqlite3-dev
  clang libclang-rt-14-dev
  # The renderer module of the options dialog (FLTK linked statically, X11 libraries) and
  # its tests under a virtual X server: Xvfb, xdotool to drive the window, ImageMagick to
  # capture it.
  libfltk1.3-dev libxinerama-dev libxcursor-dev libxft-dev libfontconfig1-dev
  xvfb x11-apps imagemagick xdotool
)
if [[ ${1:-} == --tools ]]; then
  packages+=(iproute2 iptables valgrind procps python3 perl)
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--tools]" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
