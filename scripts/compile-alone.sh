#!/usr/bin/env bash
# The compiler launcher of scripts/check-includes.sh: runs the compile it is given with
# -fsyntax-only (the file is read and checked, and its dependency file written, but no code made)
# and leaves an empty object file where the build expects one.
#   compile-alone.sh COMPILER ARGS...   (as CMAKE_CXX_COMPILER_LAUNCHER)
set -euo pipefail
out=""
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; i++)); do
  [ "${args[$i]}" = -o ] && out=${args[$((i + 1))]}
done
"$@" -fsyntax-only
[ -z "$out" ] || : >"$out"
