#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "deps: run 'make deps' as root (or install: ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# apt-get that waits while another package manager holds the dpkg or list
# locks (up to DEPS_LOCK_WAIT seconds, default 900) instead of failing.
apt_get () {
  local deadline=$((SECONDS + ${DEPS_LOCK_WAIT:-900})) out rc
  while :; do
    if out=$(apt-get -o DPkg::Lock::Timeout=60 "$@" 2>&1); then
      [ -n "$out" ] && printf '%s\n' "$out"
      return 0
    else
      rc=$?
    fi
    if grep -qiE 'could not get lock|unable to acquire|unable to lock|is another process using it' <<<"$out" && [ $SECONDS -lt $deadline ]; then
      echo "deps: the package manager is busy; waiting for it" >&2
      sleep 5
      continue
    fi
    printf '%s\n' "$out" >&2
    return $rc
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
