#!/usr/bin/env bash
# Checks that every C++ file git tracks is formatted as .clang-format says, without changing any:
#   checkformat.sh CLANG_FORMAT SOURCE_DIR
# Lists the files that differ, with clang-format's own report, and fails when there is one.
set -euo pipefail

clang_format=$1
cd "$2"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "not a git checkout: no list of tracked files to check" >&2
    exit 1
fi
git ls-files -z -- '*.cpp' '*.h' | xargs -0 "$clang_format" --dry-run -Werror
