#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need,
# and the packages named as arguments (tools/fuzz.sh asks for clang that way).
# Idempotent: installs only what is missing, and touches the package lists
# only when something is.
set -euo pipefail

packages=(
  build-essential
  cmake
  ninja-build
  ccache
  pkg-config
  python3
  tzdata
  qt6-base-dev
  qt6-base-private-dev
  libxcb1-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  zlib1g-dev
  libxml2-dev
  libxslt1-dev
  libpcre2-dev
  fp-compiler
  lua5.4
  proj-bin
  python3-aiosmtpd
  python3-stdnum
  xvfb
  xauth
  xclip
  xdg-utils
  libcurl4-openssl-dev
  qt6-multimedia-dev
  openssl
  libxml2-utils
  xdotool
  qt6-qpa-plugins
  dbus-daemon
  libglib2.0-bin
  python3-dbus
  python3-gi
  xsltproc
  libxml-xpath-perl
  tango-icon-theme
  libgif-dev
  giflib-tools
  libqscintilla2-qt6-dev
  libboost-dev
  libssl-dev
  libzint-dev
  libdw-dev
  zbar-tools
  curl
  wrk
  nginx
  qt6-webengine-dev
  libqt6webenginecore6-bin
  qt6-webchannel-dev
  qt6-pdf-dev
  poppler-utils
  python3-html5lib
  iproute2
  nftables
  firebird3.0-server
  firebird3.0-utils
  firebird-dev
  mold
  python3-pil
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Several clones on one machine may set up at once: wait for the package
  # lock instead of failing on it.
  lock=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock[@]}" update -qq
  # A machine being set up has nothing to lose in a crash mid-install: dpkg
  # skips its syncs (most of the install's time on a slow disk).
  $sudo apt-get "${lock[@]}" -o DPkg::Options::=--force-unsafe-io install -y -qq --no-install-recommends "${missing[@]}"
fi
