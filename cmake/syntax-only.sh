#!/bin/sh
# Compiler launcher of the ZEB_COMPILE_ALONE targets: the compile command run for its
# diagnostics only, then the empty object the build expects in its place. A precompiled
# header is built for real: the files load it.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
case $out in
  *.pch|*.gch) exec "$@" ;;
esac
"$@" -fsyntax-only || exit
[ -z "$out" ] || : > "$out"
