#!/usr/bin/env bash
# Installs what the build, the program and the tests need, when missing:
# Debian packages, then the page's npm packages from the lock file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libayatana-appindicator3-dev libkeybinder-3.0-dev libnotify-dev
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libmicrohttpd-dev libsodium-dev libsqlite3-dev libbrotli-dev
  libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 xdotool x11-utils imagemagick python3 python3-dbusmock wrk
  fonts-noto-cjk fonts-noto-color-emoji
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20.19 or newer is needed for the page build (found $(node --version))." >&2
  exit 1
fi

cd "$root/web"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
