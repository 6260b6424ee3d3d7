#!/usr/bin/env bash
# The compiler launcher of scripts/check-includes.sh: runs the compile it is given with
# -fsyntax-only (the file is read and checked, no code is made) and leaves an empty object file
# and its dependency file where the build expects them.
#   compile-alone.sh COMPILER ARGS...   (as CMAKE_CXX_COMPILER_LAUNCHER)
set -euo pipefail
out="" dep=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    -o) out=${args[$((i + 1))]} ;;
    -MF) dep=${args[$((i + 1))]} ;;
  esac
done
"$@" -fsyntax-only
[ -z "$out" ] || : >"$out"
# gcc writes no dependency file under -fsyntax-only; the build reads one after every compile.
if [ -n "$dep" ] && [ ! -f "$dep" ]; then
  echo "$out:" >"$dep"
fi
