#!/usr/bin/env bash
# Installs the Debian packages one command of the project needs; idempotent (safe on a fresh
# machine and again on a prepared one).
#   setup-deps.sh [build|demo|test|bench|fuzz|all]...   (default: build)
#     build  configure and build the tree (product, tests, tools)
#     demo   build, and run the agent demo (scripts/run-main.sh; a virtual display with a
#            tray host, and xdotool to answer the notice)
#     test   build, and run every test (scripts/run-tests.sh; clang and its sanitizer
#            runtime for the sanitizer tree, and llvm-symbolizer, which the leak check needs to
#            match a known leak named by function); also what the desktop interface's tests
#            will need (Qt, a virtual display, fonts, xprop)
#     bench  build, and run the benchmarks (scripts/run-bench.sh)
#     fuzz   build the fuzz harnesses with clang and libFuzzer (scripts/fuzz.sh)
set -euo pipefail

build=(
    cmake ninja-build make g++ lld pkg-config ccache git
    libgtest-dev libgmock-dev
    libssl-dev openssl libcurl4-openssl-dev libsqlite3-dev libsqlitecpp-dev
    libjsoncpp-dev librapidxml-dev libmspack-dev zlib1g-dev uuid-dev libgcrypt20-dev nettle-dev
    p7zip-full locales python3
    qtbase5-dev libxcb1-dev
)
demo=(curl xdg-utils gcab xvfb xauth trayer xdotool fonts-wqy-microhei)
test=(x11-utils llvm sqlite3 zip unzip xz-utils bzip2 tar gzip clang libclang-rt-14-dev dbus-daemon dbus-bin)
bench=(libbenchmark-dev libspdlog-dev findutils linux-perf)
fuzz=(clang libclang-rt-14-dev)

PACKAGES=("${build[@]}")
for command in "${@:-build}"; do
    case "$command" in
        build) ;;
        demo) PACKAGES+=("${demo[@]}") ;;
        test) PACKAGES+=("${demo[@]}" "${test[@]}") ;;
        bench) PACKAGES+=("${demo[@]}" "${bench[@]}") ;;
        fuzz) PACKAGES+=("${fuzz[@]}") ;;
        all) PACKAGES+=("${demo[@]}" "${test[@]}" "${bench[@]}" "${fuzz[@]}") ;;
        *)
            echo "setup-deps.sh: unknown command '$command' (build, demo, test, bench, fuzz, all)" >&2
            exit 2
            ;;
    esac
done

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
