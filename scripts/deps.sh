#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, then the
# client's npm packages. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev
  # server libraries
  libboost-dev libboost-system-dev libssl-dev openssl libcurl4-openssl-dev
  libsqlite3-dev libsqlitecpp-dev libicu-dev nlohmann-json3-dev libyaml-cpp-dev libfmt-dev
  libctemplate-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libsource-highlight-dev libvips-dev libvips-tools libxlsxwriter-dev libcrypt-dev zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev chromium awscli wrk nginx-light unzip curl sqlite3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "deps: installing ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

command -v node >/dev/null || { echo "deps: node is required (Node.js 20)"; exit 1; }

# npm packages, locked; reinstalled only when the lock file changed.
top=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$top/client" "$top/tests/fixtures"; do
  [ -f "$dir/package.json" ] || continue
  stamp="$dir/node_modules/.deps-stamp"
  sum=$(sha256sum "$dir/package-lock.json" 2>/dev/null | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" >"$stamp"
  fi
done
