#!/usr/bin/env bash
# The maintainer scripts' decisions on the system account and the state directories, with
# stand-in commands in place of the system's own (nothing on the machine is touched): each
# stand-in writes what it was asked to do into a log, and the log is compared whole.
#
#   maintainer_scripts_test.sh SOURCE_DIR
set -euo pipefail
scripts=$1/packaging/debian
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The stand-ins answer from variables of each case: PASSWD_UID (empty: no account velmora),
# GROUPS_OF_VELMORA and STATOVERRIDES (lines "user group mode path").
stubs=$work/bin
mkdir "$stubs"
for tool in sh sed tail tr grep cat; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
stub() {
  printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$stubs/$1"
  chmod +x "$stubs/$1"
}
stub getent '[ -n "$PASSWD_UID" ] && echo "velmora:x:$PASSWD_UID:$PASSWD_UID::/var/lib/velmora:/usr/sbin/nologin"'
stub id 'case $1 in -u) echo "$PASSWD_UID" ;; -nG) echo "$GROUPS_OF_VELMORA" ;; esac'
stub dpkg-statoverride 'line=$(printf "%s\n" "$STATOVERRIDES" | grep " $2\$") || exit 1; echo "$line"'
for tool in adduser chown chmod mkdir; do stub "$tool" "echo \"$tool \$*\" >>\"\$LOG\""; done

# Runs postinst configure with the case's answers; prints its exit status, then the log.
configure() {
  : >"$work/log"
  local status=0
  env -i PATH="$stubs" LOG="$work/log" PASSWD_UID="$1" GROUPS_OF_VELMORA="$2" STATOVERRIDES="$3" \
    sh "$scripts/postinst" configure "" >"$work/out" 2>&1 || status=$?
  echo "status $status"
  cat "$work/log"
}

# A fresh install: the system account made, put into dialout, the directories the owner's.
want="status 0
adduser --quiet --system --group --no-create-home --home /var/lib/velmora --gecos Velmora REST service velmora
adduser --quiet velmora dialout
mkdir -p /var/lib/velmora
chown velmora:velmora /var/lib/velmora
chmod 0700 /var/lib/velmora
mkdir -p /var/lib/velmora/service
chown velmora:velmora /var/lib/velmora/service
chmod 0700 /var/lib/velmora/service"
# The stand-in id answers the groups before adduser; a fresh account is in none.
got=$(configure "" "velmora" "")
[ "$got" = "$want" ] || fail "fresh install:"$'\n'"$got"

# An upgrade: the system account is there and in dialout; an owner and mode fixed with
# dpkg-statoverride on the base directory are applied instead of the package's own.
want="status 0
mkdir -p /var/lib/velmora
chown velmora:velmora /var/lib/velmora
chmod 0700 /var/lib/velmora
mkdir -p /var/lib/velmora/service
chown root:velmora /var/lib/velmora/service
chmod 0750 /var/lib/velmora/service"
got=$(configure 120 "velmora dialout" "root velmora 0750 /var/lib/velmora/service")
[ "$got" = "$want" ] || fail "upgrade with a statoverride:"$'\n'"$got"

# An account velmora of a person (uid 1000): refused, nothing changed, and the message says why.
got=$(configure 1000 "velmora users" "")
[ "$got" = "status 1" ] || fail "a person's account velmora:"$'\n'"$got"
grep -q "the account velmora exists but is not a system account (uid 1000" "$work/out" ||
  fail "the refusal says: $(cat "$work/out")"
for uid in 0 99; do
  [ "$(configure "$uid" "velmora dialout" "" | head -n 1)" = "status 1" ] || fail "uid $uid taken over"
done

echo "maintainer scripts test: passed"
