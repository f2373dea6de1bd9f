#!/usr/bin/env bash
# Installs the Debian packages that a task needs, when they are missing.
# Usage: deps.sh GROUP, one of
#   run      building and starting Tessolin
#   test     run's, and what building everything and every test needs
#   fuzz     test's, and clang with its runtime for the libFuzzer targets
#   windows  run's, and the Windows build with its unit and end-to-end
#            tests under Wine
#   format   clang-format, which keeps the C++ files' layout
set -euo pipefail

group=${1:-}
run=(g++ cmake make pkg-config libedit-dev)  # libedit: line editing of typed names
test=(
  libgtest-dev qt6-base-dev qt6-svg-dev     # unit tests, Marrowby and its icon
  xvfb xdotool xclip x11-utils imagemagick  # the window on a real X server
  dbus-daemon at-spi2-core python3-pyatspi  # the window on the accessibility bus
  groff-base man-db dpkg-dev file lintian   # man pages and the .deb
  desktop-file-utils appstream              # the desktop entry and metainfo
  time perl                                 # benchmarks
  tmux vim nano                             # Tessolin and its edit on a real terminal
  fiu-utils libfiu-dev strace python3       # injected I/O faults, system call order
  dosfstools fusefat                        # FAT images, mounted through FUSE
  exfatprogs exfat-fuse                     # exFAT images, mounted through FUSE
  ntfs-3g                                   # NTFS images (mkntfs), mounted through FUSE
)
fuzz=(clang)
format=(clang-format)
windows=(libgtest-dev googletest g++-mingw-w64-x86-64-posix wine64  # googletest: its sources
  librsvg2-bin icoutils                                              # the .exe files' icon
  xvfb xdotool x11-utils imagemagick libx11-dev libxfixes-dev       # the window on an X server
  nsis                                                               # the installer
  tmux                                                               # a Wine console on a terminal
  locales)                                                           # another ANSI code page for Wine

case $group in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  fuzz) packages=("${run[@]}" "${test[@]}" "${fuzz[@]}") ;;
  windows) packages=("${run[@]}" "${windows[@]}") ;;
  format) packages=("${format[@]}") ;;
  *) echo "usage: deps.sh run|test|fuzz|windows|format" >&2; exit 2 ;;
esac

as_root() {
  if [[ $(id -u) -eq 0 ]]; then env "$@"; else sudo "$@"; fi
}

# apt-get waits for dpkg's lock (DPkg::Lock::Timeout), but not for the
# package lists' lock nor the downloads' lock, which a desktop's automatic
# updates hold for minutes after boot: while one of those is held, try again,
# for as long as dpkg's lock is waited for.
lock_timeout=600
apt_get() {
  local errors status waited=0
  errors=$(mktemp)
  while :; do
    status=0
    as_root LC_ALL=C DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=$lock_timeout "$@" 2> "$errors" || status=$?
    if ((status == 0 || waited >= lock_timeout)) || ! grep -q '^E: Could not get lock' "$errors"; then
      break
    fi
    ((waited == 0)) && echo "Waiting for another package manager to finish: $(head -1 "$errors")" >&2
    sleep 5
    waited=$((waited + 5))
  done
  cat "$errors" >&2
  rm -f "$errors"
  return "$status"
}

apt_updated=false
install_missing() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  if ! $apt_updated; then
    apt_get update -qq
    apt_updated=true
  fi
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"

# libFuzzer and the sanitizer runtimes come in a package named after the
# major version of the clang that is installed.
if [[ $group == fuzz ]]; then
  major=$(clang -dumpversion | cut -d. -f1)
  install_missing "libclang-rt-$major-dev"
fi

# Wine takes its ANSI code page from the locale it runs in: the Windows tests
# run in ru_RU.UTF-8 too, for code page 1251 beside C.UTF-8's 1252.
if [[ $group == windows ]] && ! locale -a 2> /dev/null | grep -qix 'ru_RU.utf-\?8'; then
  as_root localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
