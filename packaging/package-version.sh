#!/bin/sh
# The Debian package version of a commit (default HEAD):
#
#   package-version.sh PROJECT_VERSION [COMMIT]   prints, for example, 0.1.0+git20270103233931.961bcd7c
#
# The project version, "+git", the commit's date and time (committer date, UTC) and its
# abbreviated hash: a package built from a later commit has the higher version, so that dpkg
# takes it as an upgrade, and "+git" sorts it after a release of the same project version.
# Outside a git checkout: the project version alone. The second line is the commit's date in
# the form of debian/changelog, the third its full hash (both empty outside a checkout).
set -eu
project_version=$1
commit=${2:-HEAD}
top=$(cd "$(dirname "$0")/.." && pwd)
if stamp=$(TZ=UTC0 git -C "$top" log -1 --format=%cd --date=format-local:%Y%m%d%H%M%S "$commit" 2>/dev/null) &&
    [ -n "$stamp" ]; then
    hash=$(git -C "$top" rev-parse --short=8 "$commit")
    echo "$project_version+git$stamp.$hash"
    LC_ALL=C TZ=UTC0 git -C "$top" log -1 --format=%cd --date='format-local:%a, %d %b %Y %H:%M:%S +0000' "$commit"
    git -C "$top" rev-parse "$commit"
else
    echo "$project_version"
    echo
    echo
fi
