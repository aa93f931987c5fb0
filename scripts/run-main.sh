#!/usr/bin/env bash
# Installs what is needed, builds the product and stages its install tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DZQ_BUILD_TESTS=OFF
echo "Staged install tree: $root/build/release/stage"
ls -l "$root/build/release/stage"
