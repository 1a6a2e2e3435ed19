#!/bin/sh
# Lintian on every package that packaging.deb made. Each tag that remains is explained
# in the package's overrides (packaging/lintian/<package>, installed with it), so any
# new tag, down to the informational ones, fails the test; so does an override that
# no longer applies.
#   lintian.sh PACKAGE_DIR
set -eu
dir=$1
command -v lintian >/dev/null || { echo "lintian is not installed: skipped" >&2; exit 77; }
set -- "$dir"/*.deb
[ -e "$1" ] || { echo "lintian: no packages in $dir" >&2; exit 1; }
status=0
lintian --fail-on error,warning,info --display-info --tag-display-limit 0 "$@" >"$dir/lintian.txt" 2>&1 ||
  status=$?
# Lintian warns when it runs as root; that is all it says about it.
grep -v '^running with root privileges is not recommended!$' "$dir/lintian.txt" || true
[ $status -eq 0 ] || { echo "lintian: the tags above are neither fixed nor explained" >&2; exit 1; }
echo "lintian: $# packages clean"
