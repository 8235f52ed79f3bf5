#!/usr/bin/env bash
# Installs a build tree into a temporary staging folder (DESTDIR) and checks the tree there.
#   tests/install/stage_and_check.sh BUILD-DIR PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$1" >/dev/null
"$here/check_tree.sh" "$stage" "$2"
