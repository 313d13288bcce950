#!/usr/bin/env bash
# The installed programs at work, from a tree made the way users get one:
#
#   package_test.sh deb BUILD_DIR      builds the Debian package with cpack, checks its files,
#                                      runs lintian (and systemd-analyze on its unit), unpacks
#                                      it with dpkg-deb -x and runs the unpacked programs
#   package_test.sh prefix BUILD_DIR   cmake --install into a temporary prefix and runs the
#                                      programs there
#
# In both trees: velmora -v; a read and a write of a simulated time relay; a PACTware project
# from velmora-pwgen converted by velmora and velmora-pwconvert; the service with a base
# directory in a temporary folder and the tree's configuration file (its ports edited)
# answering version/, a login and a field list; the manual pages and the completion; no file
# writable by others, and nothing written into the tree. The package's version is the commit's
# (higher than the commit before's, and in its changelog), its configuration a conffile, and a
# copy with the version of the commit before is upgraded by it.
set -euo pipefail
mode=$1
build_dir=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# Files below $1 that the group or others may write (symbolic links aside).
check_permissions() {
  local loose
  loose=$(find "$1" ! -type l -perm /022 -printf '%m %p\n')
  [ -z "$loose" ] || fail "writable by group or others:"$'\n'"$loose"
}

# Waits up to 10 s for a file to be non-empty.
wait_for_file() {
  for _ in $(seq 200); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  fail "$1 did not appear"
}

# A loopback port nothing listens on.
free_port() {
  local port
  while :; do
    port=$(shuf -i 20000-60000 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# The programs of the tree with prefix $1 at work; $2 is the directory their unit names, $3
# the configuration file it names, $4 where that file lies in the tree.
run_tree() {
  local prefix=$1 bin=$1/bin data=$1/share/velmora config=$3 config_copy=$4
  local marker=$work/before-run
  touch "$marker"
  cd "$work"

  step "velmora -v"
  local version
  version=$("$bin/velmora" -v)
  [[ $version == "velmora "[0-9]*.[0-9]*.[0-9]* ]] || fail "velmora -v printed: $version"
  echo "$version"

  step "a read and a write of a simulated time relay"
  "$bin/velmora-sim" -i ZR --path-file "$work/port" >/dev/null &
  pids+=($!)
  wait_for_file "$work/port"
  local port
  port=$(cat "$work/port")
  "$bin/velmora" -m r -i ZR -c "$port" -p "$work/relay.xml"
  grep -q "<" "$work/relay.xml" || fail "the read wrote no XML file"
  "$bin/velmora" -m w -i ZR -c "$port" -p "$work/relay.xml"

  step "a PACTware project converted"
  "$bin/velmora-pwgen" "$work/plant.pw5" --device SIGO_TA
  "$bin/velmora" -m c -i SIGO_TA -p "$work/plant.pw5"
  [ -s "$work/plant_new.xml" ] || fail "velmora -m c wrote no plant_new.xml"
  mkdir "$work/converted"
  "$bin/velmora-pwconvert" "$work/plant.pw5" SIGO_TA "$work/converted"
  [ -s "$work/converted/SIGO_TA.xml" ] || fail "velmora-pwconvert wrote no SIGO_TA.xml"

  step "the service with a base directory of its own and the tree's configuration"
  [ -f "$config_copy" ] || fail "no configuration file $config_copy"
  [ "$(jq -c 'to_entries | map(.key)' "$config_copy")" = '["debug_mode","port","ui_port","ports"]' ] ||
    fail "the configuration holds: $(cat "$config_copy")"
  local base=$work/state/velmora
  mkdir -p "$base"
  echo 'Package-Test-Pass-7' | "$bin/velmora-service" createuser tester --base-dir "$base" >/dev/null
  local service_port status=1
  for _ in 1 2 3; do
    service_port=$(free_port)
    # The ports come from the configuration file alone, as in the unit.
    jq --argjson port "$service_port" --argjson ui "$(free_port)" '.port = $port | .ui_port = $ui' \
      "$config_copy" >"$work/config_service.json"
    "$bin/velmora-service" serve --config "$work/config_service.json" --base-dir "$base" \
      >"$work/service.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
      if grep -q "listening on http://127.0.0.1:$service_port/" "$work/service.log"; then status=0; break; fi
      kill -0 "${pids[-1]}" 2>/dev/null || break
      sleep 0.05
    done
    [ "$status" -eq 0 ] && break
  done
  [ "$status" -eq 0 ] || fail "the service did not start: $(cat "$work/service.log")"
  local url=http://127.0.0.1:$service_port
  local answer
  answer=$(curl -sf "$url/version/")
  [ "$(jq -r .api_version <<<"$answer")" = "${version#velmora }" ] || fail "version/ answered $answer"
  answer=$(curl -sf -u tester:Package-Test-Pass-7 -X POST "$url/login/")
  local token
  token=$(jq -r .token <<<"$answer")
  [ -n "$token" ] && [ "$token" != null ] || fail "login/ answered $answer"
  answer=$(curl -sf -H "Authorization: Bearer $token" "$url/api/tools/100/devices/zr/")
  [ "$(jq 'map(select(.attribute_name)) | length' <<<"$answer")" -gt 10 ] || fail "the field list is: $answer"
  for file in db.sqlite3 secret_key; do
    [ "$(stat -c %a "$base/$file")" = 600 ] || fail "$base/$file is not the owner's alone"
  done

  step "manual pages and completion"
  for program in velmora velmora-service velmora-sim velmora-pwconvert velmora-pwgen; do
    zcat "$prefix/share/man/man1/$program.1.gz" | grep -q '^\.TH' || fail "no manual page $program(1)"
  done
  local completion=$prefix/share/bash-completion/completions
  if [ -f /usr/share/bash-completion/bash_completion ]; then
    # What a user gets after "velmora -i SIGO_T<Tab>" and "velmora-service c<Tab>".
    local offered
    offered=$(PATH="$bin:$PATH" bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1/velmora"
      source "$1/velmora-service"
      complete_line() {  # the function, then the words of the line, the last one being typed
        local function=$1
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        "$function" "$1" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
        echo "${COMPREPLY[*]}"
      }
      complete_line _velmora velmora -m r -i SIGO_T
      complete_line _velmora_service velmora-service c' bash "$completion")
    [ "$offered" = $'SIGO_TA SIGO_TLS SIGO_TLSA\ncreateuser changepassword' ] ||
      fail "completion offered: $offered"
  else
    bash -n "$completion/velmora"
    bash -n "$completion/velmora-service"
  fi

  step "files"
  check_permissions "$prefix"
  local written
  written=$(find "$prefix" -newer "$marker" ! -type d)
  [ -z "$written" ] || fail "the programs wrote into their tree:"$'\n'"$written"
  [ -f "$data/tst/tr_config_files/tr_template.xsd" ] || fail "no schemas in $data"
  grep -qx "ExecStart=$2/velmora-service serve --config $config --base-dir /var/lib/velmora/service" \
    "$prefix/lib/systemd/system/velmora-service.service" ||
    fail "the unit does not start $2/velmora-service with $config"
  cd /
}

case $mode in
  prefix)
    step "cmake --install into a temporary prefix"
    cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    run_tree "$work/prefix" "$work/prefix/bin" "$work/prefix/etc/velmora/config_service.json" \
      "$work/prefix/etc/velmora/config_service.json"
    ;;
  deb)
    step "the Debian package"
    (cd "$build_dir" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || {
      cat "$work/cpack.log"
      fail "cpack"
    }
    deb=$(ls "$work"/cpack/velmora_*_amd64.deb)
    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
    dpkg-deb --info "$deb" | grep -E '^ (Depends|Installed-Size):'
    dpkg-deb --field "$deb" Depends | grep -q 'libxml2' || fail "no library dependencies: shlibdeps did not run"

    # Every file below /usr, /lib/systemd, /etc or /var; none writable by others.
    outside=$(dpkg-deb --contents "$deb" | awk '{print $6}' |
      grep -vE '^\./($|usr/|lib/$|lib/systemd/|etc/|var/)' || true)
    [ -z "$outside" ] || fail "files outside /usr, /lib/systemd, /etc and /var:"$'\n'"$outside"
    loose=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w")' || true)
    [ -z "$loose" ] || fail "writable by group or others in the package:"$'\n'"$loose"
    owners=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root"' || true)
    [ -z "$owners" ] || fail "files not owned by root:"$'\n'"$owners"

    step "version, changelog and conffile"
    version=$(dpkg-deb --field "$deb" Version)
    echo "version $version"
    if git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null; then
      [ "$version" = "$(sh "$source_dir/packaging/package-version.sh" "$project_version" | sed -n 1p)" ] ||
        fail "version $version is not the commit's"
      [[ $version =~ ^$project_version\+git[0-9]{14}\.[0-9a-f]{8}$ ]] || fail "version $version"
      if git -C "$source_dir" rev-parse --verify -q HEAD~1 >/dev/null; then
        before=$(sh "$source_dir/packaging/package-version.sh" "$project_version" HEAD~1 | sed -n 1p)
        dpkg --compare-versions "$version" gt "$before" || fail "$version is not above $before of the commit before"
      fi
    else
      [ "$version" = "$project_version" ] || fail "version $version outside git"
    fi
    dpkg --compare-versions "$version" ge "$project_version" || fail "$version is below $project_version"
    mkdir "$work/changelog"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/velmora/changelog.gz | gzip -d >"$work/changelog/changelog"
    [ "$(head -n 1 "$work/changelog/changelog")" = "velmora ($version) unstable; urgency=medium" ] ||
      fail "the changelog begins: $(head -n 1 "$work/changelog/changelog")"
    if command -v dpkg-parsechangelog >/dev/null; then
      [ "$(dpkg-parsechangelog -l "$work/changelog/changelog" -S Version)" = "$version" ] || fail "dpkg-parsechangelog"
    fi
    [ "$(dpkg-deb --info "$deb" conffiles)" = /etc/velmora/config_service.json ] || fail "conffiles: $(dpkg-deb --info "$deb" conffiles)"

    step "an upgrade from the commit before"
    # Into a dpkg database of its own: the package as built and a copy of it with a lower
    # version, both without their maintainer scripts (these act on the machine's own system),
    # unpacked one after the other; the edit of the conffile survives.
    older=0.1.0~before
    [ -n "${before:-}" ] && older=$before
    for copy in older newer; do
      dpkg-deb -R "$deb" "$work/$copy"
      rm -f "$work/$copy"/DEBIAN/{preinst,postinst,prerm,postrm}
    done
    sed -i "s/^Version: .*/Version: $older/" "$work/older/DEBIAN/control"
    dpkg-deb -b --root-owner-group "$work/older" "$work/older.deb" >/dev/null
    dpkg-deb -b --root-owner-group "$work/newer" "$work/newer.deb" >/dev/null
    fake=$work/dpkg-root
    mkdir -p "$fake/var/lib/dpkg/updates" "$fake/var/lib/dpkg/info"
    touch "$fake/var/lib/dpkg/status"
    fake_dpkg() {
      dpkg --root="$fake" --admindir="$fake/var/lib/dpkg" --log=/dev/null --force-not-root --force-script-chrootless "$@"
    }
    fake_dpkg --unpack "$work/older.deb" >"$work/dpkg.log" 2>&1 || fail "dpkg --unpack: $(cat "$work/dpkg.log")"
    echo '{"port": 8123}' >"$fake/etc/velmora/config_service.json"
    fake_dpkg --unpack "$work/newer.deb" >"$work/dpkg.log" 2>&1 || fail "dpkg --unpack: $(cat "$work/dpkg.log")"
    grep -F "Unpacking velmora ($version) over ($older)" "$work/dpkg.log" || fail "no upgrade: $(cat "$work/dpkg.log")"
    ! grep -qi downgrad "$work/dpkg.log" || fail "a downgrade: $(cat "$work/dpkg.log")"
    [ "$(dpkg-query --admindir="$fake/var/lib/dpkg" -W -f '${Version}' velmora)" = "$version" ] || fail "dpkg-query"
    [ "$(cat "$fake/etc/velmora/config_service.json")" = '{"port": 8123}' ] || fail "the edited conffile was replaced"

    step "lintian"
    command -v lintian >/dev/null || fail "lintian is missing (scripts/setup installs it)"
    lintian --fail-on error,warning --display-info "$deb" || fail "lintian"

    dpkg-deb -x "$deb" "$work/root"
    unit=$work/root/usr/lib/systemd/system/velmora-service.service
    if command -v systemd-analyze >/dev/null; then
      step "systemd-analyze"
      # The unit as installed, with its program at the unpacked place.
      mkdir -p "$work/unit"
      sed "s|/usr/bin/|$work/root/usr/bin/|" "$unit" >"$work/unit/velmora-service.service"
      # Its manual page (Documentation=) from the package too, where man is there to find it.
      verify_args=()
      command -v man >/dev/null || verify_args+=(--man=no)
      MANPATH=$work/root/usr/share/man SYSTEMD_LOG_LEVEL=err \
        systemd-analyze verify "${verify_args[@]}" "$work/unit/velmora-service.service" || fail "systemd-analyze verify"
      # The exposure score (0 to 10, lower is better) stays where the hardening put it.
      exposure=$(systemd-analyze security --offline=true --no-pager "$work/unit/velmora-service.service" |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
      echo "systemd-analyze security: exposure $exposure"
      awk -v e="$exposure" 'BEGIN { exit !(e != "" && e < 2.0) }' || fail "exposure $exposure is 2.0 or more"
    fi

    step "the unit's device rules and their drivers"
    # systemd resolves a driver group of DeviceAllow= from /proc/devices when the unit starts:
    # every group is either built into the kernel or has its driver loaded by the unit first
    # (Wants= and After= modprobe@DRIVER.service), so that adapters plugged in later belong to it.
    declare -A driver_of=([ttyS]="" [ttyUSB]=usbserial [ttyACM]=cdc_acm)
    groups=$(sed -n 's/^DeviceAllow=char-\([^ ]*\) .*/\1/p' "$unit")
    [ "$(echo $groups)" = "ttyS ttyUSB ttyACM" ] || fail "device groups: $(echo $groups)"
    wants=" $(sed -n 's/^Wants=//p' "$unit" | tr '\n' ' ') "
    after=" $(sed -n 's/^After=//p' "$unit" | tr '\n' ' ') "
    for group in $groups; do
      [ -n "${driver_of[$group]+known}" ] || fail "char-$group: which driver makes it?"
      driver=${driver_of[$group]}
      [ -n "$driver" ] || continue
      [[ $wants == *" modprobe@$driver.service "* ]] || fail "char-$group: the unit does not want modprobe@$driver.service"
      [[ $after == *" modprobe@$driver.service "* ]] || fail "char-$group: the unit does not start after modprobe@$driver.service"
    done
    if command -v systemd-analyze >/dev/null; then
      [ -f /usr/lib/systemd/system/modprobe@.service ] || [ -f /lib/systemd/system/modprobe@.service ] ||
        fail "this systemd has no modprobe@.service"
    fi
    grep -qx 'RestartPreventExitStatus=78' "$unit" || fail "the unit restarts on a failed configuration"
    run_tree "$work/root/usr" /usr/bin /etc/velmora/config_service.json "$work/root/etc/velmora/config_service.json"
    ;;
  *)
    fail "usage: package_test.sh deb|prefix BUILD_DIR"
    ;;
esac
echo "package test ($mode): passed"
