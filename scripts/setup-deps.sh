#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or benchmarks with.
# Idempotent: safe to run on a fresh machine and again on a prepared one.
set -euo pipefail

PACKAGES=(
    cmake g++ make pkg-config ccache git
    libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev openssl libcurl4-openssl-dev libsqlite3-dev libsqlitecpp-dev sqlite3
    libjsoncpp-dev librapidxml-dev libmspack-dev zlib1g-dev uuid-dev libgcrypt20-dev
    qtbase5-dev libxcb1-dev
    p7zip-full gcab zip unzip xz-utils bzip2 tar gzip
    xvfb xauth trayer fonts-wqy-microhei locales
    libspdlog-dev
    clang libclang-rt-14-dev python3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The framework switches to zh_CN.UTF-8 at start-up; generate it once.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
    if [ -f /etc/locale.gen ] && ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
        echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    $SUDO locale-gen zh_CN.UTF-8 >/dev/null 2>&1 || $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
