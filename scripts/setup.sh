#!/usr/bin/env bash
# Installs the Debian packages a layer needs, but only those that are missing.
# Run as root (or through sudo).
#
#   bash scripts/setup.sh demo      what scripts/demo.sh needs
#   bash scripts/setup.sh windows   that and what the Windows program needs
#                                   (DEMO_TARGET=windows)
#   bash scripts/setup.sh tests     that and what scripts/test.sh adds (default)
#
# Each layer's packages are listed in scripts/packages/<layer>.txt, one a line
# ("#" starts a comment); a layer includes every layer before it in `layers`.
set -euo pipefail
cd "$(dirname "$0")"

layers=(demo windows tests)
wanted=${1:-tests}

packages=()
found=
for layer in "${layers[@]}"; do
  mapfile -t -O "${#packages[@]}" packages < <(sed 's/#.*//; /^[[:space:]]*$/d' "packages/$layer.txt")
  if [ "$layer" = "$wanted" ]; then
    found=yes
    break
  fi
done
if [ -z "$found" ]; then
  echo "setup: no layer '$wanted'; the layers are: ${layers[*]}" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
else
  echo "setup: every package of the $wanted layer is installed"
fi
