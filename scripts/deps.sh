#!/usr/bin/env bash
# Makes sure that everything the build, the tests, the demo and the package need is installed
# (Debian 12).
# As root it installs what is missing; otherwise it says exactly what to install and fails.
set -u

packages=(cmake make g++ python3 libgtest-dev googletest libbenchmark-dev
          clang libclang-rt-14-dev libgmp-dev
          g++-mingw-w64-i686-posix binutils-mingw-w64-i686
          wine wine32:i386 xvfb xauth locales
          cmark-gfm unzip)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
have_locale() { locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
need_i386=0
dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || need_i386=1
need_locale=0
have_locale || need_locale=1

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && [ $need_locale -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing:${missing[*]:+ ${missing[*]}}$([ $need_i386 -eq 1 ] && echo ' (i386 architecture)')$([ $need_locale -eq 1 ] && echo ' (zh_CN.UTF-8 locale)')" >&2
  echo "deps: run as root, or install them yourself:" >&2
  [ $need_i386 -eq 1 ] && echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update" >&2
  [ ${#missing[@]} -gt 0 ] && echo "  apt-get install -y ${missing[*]}" >&2
  [ $need_locale -eq 1 ] && echo "  sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen && locale-gen" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ $need_i386 -eq 1 ]; then
  echo "deps: adding the i386 architecture (for wine32)"
  dpkg --add-architecture i386 || exit 1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_i386 -eq 1 ]; then
  echo "deps: installing ${missing[*]}"
  apt-get update -q || { echo "deps: apt-get update failed" >&2; exit 1; }
  apt-get install -y -q "${missing[@]}" || {
    echo "deps: apt-get install failed for: ${missing[*]}" >&2; exit 1; }
fi
if ! have_locale; then
  echo "deps: generating the zh_CN.UTF-8 locale (Wine needs it for GBK file names)"
  if grep -q 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  else
    echo "zh_CN.UTF-8 UTF-8" >> /etc/locale.gen
  fi
  locale-gen >/dev/null || { echo "deps: locale-gen failed" >&2; exit 1; }
  have_locale || { echo "deps: the zh_CN.UTF-8 locale is still missing" >&2; exit 1; }
fi
for p in "${packages[@]}"; do
  installed "$p" || { echo "deps: $p is still not installed" >&2; exit 1; }
done
exit 0
