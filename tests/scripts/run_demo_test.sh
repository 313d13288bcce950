#!/usr/bin/env bash
# Runs scripts/run as a new user would, against the simulator, and checks that it ends with
# status 0 after all of its steps, leaves no process behind and writes nothing into the source
# tree (its file goes into the build folder).
#
#   run_demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# What git sees in the source tree, ignored files included, before and after the run.
tree_state() { git -C "$source_dir" status --porcelain --ignored 2>/dev/null || true; }
before=$(tree_state)

# A session of its own, so that whatever the script started can be found afterwards.
VELMORA_BUILD_DIR=$build_dir \
  setsid --wait bash -c 'echo $$ > "$1/session"; exec "$2/scripts/run"' run "$work" "$source_dir" \
  > "$work/out" 2> "$work/err"
status=$?
failed=0

if [ "$status" -ne 0 ]; then
  echo "scripts/run ended with status $status"
  failed=1
fi
for line in "Successfully read configuration from ZR and saved in $build_dir/velmora-demo.xml!" \
            "Successfully wrote config-file $build_dir/velmora-demo.xml to ZR!" \
            "Start reading measures from ZR" \
            "Stopped reading measures from ZR"; do
  if ! grep -qxF "$line" "$work/out"; then
    echo "missing output line: $line"
    failed=1
  fi
done

if [ "$(tree_state)" != "$before" ]; then
  echo "the run wrote into the source tree:"
  diff <(echo "$before") <(tree_state)
  failed=1
fi

session=$(cat "$work/session")
if left=$(pgrep -s "$session"); then
  echo "processes left behind: $left"
  pkill -KILL -s "$session"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "--- standard output"; cat "$work/out"
  echo "--- error stream"; cat "$work/err"
fi
exit "$failed"
