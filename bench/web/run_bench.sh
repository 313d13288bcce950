#!/usr/bin/env bash
# Throughput and p99 latency of the web service against nginx serving the same body, the
# default field list of a device against version/, and the service's idle memory, all in one run.
#
#   bench/web/run_bench.sh [BUILD_DIR]      (default: build)
#
# Installs wrk and nginx from Debian when missing. Runs everything on 127.0.0.1, one run of
# DURATION seconds (default 10) per row:
#   - 6 keep-alive connections (what a browser opens per host) and 64;
#   - version/ with 64 connections while LOGINS (default 16) clients log in without pause
#     (each login hashes a password with the production iteration count);
#   - the resident memory of the service after start and when idle again after the load,
#     next to that of nginx (master and workers).
# It stops every process it started when it ends.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${1:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
SERVICE="$BUILD_DIR/bin/velmora-service"
DURATION="${DURATION:-10}"
LOGINS="${LOGINS:-16}"
# The device whose default field list is fetched (GET api/tools/100/devices/DEVICE/).
FIELDS_DEVICE="${FIELDS_DEVICE:-sigo_ta}"

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$SERVICE" ] || { echo "ERROR: $SERVICE not built (cmake --build $BUILD_DIR --target velmora-service)"; exit 1; }

WORK="$(mktemp -d /tmp/velmora-bench.XXXXXX)"
SERVICE_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# A port nothing listens on (a connection attempt is refused).
free_port() {
  local p
  while :; do
    p=$(shuf -i 20000-60000 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
SERVICE_PORT="$(free_port)"
NGINX_PORT="$(free_port)"
while [ "$NGINX_PORT" = "$SERVICE_PORT" ]; do NGINX_PORT="$(free_port)"; done

# A base directory of its own with one account; the data comes from the build's share/velmora.
BASE="$WORK/var/velmora"
mkdir -p "$BASE"
export VELMORA_SECRET_KEY="$(head -c 48 /dev/urandom | base64 | tr -d '\n/+=' | head -c 50)"
echo 'Bench-Secret-Pass-1' | "$SERVICE" createuser bench --base-dir "$BASE" >/dev/null

"$SERVICE" serve --port "$SERVICE_PORT" --no-ui --base-dir "$BASE" >"$WORK/service.log" 2>&1 &
SERVICE_PID=$!
URL="http://127.0.0.1:$SERVICE_PORT"
for _ in $(seq 1 100); do curl -sf "$URL/version/" >/dev/null 2>&1 && break; sleep 0.05; done
curl -sf "$URL/version/" >/dev/null || { echo "ERROR: service did not start"; cat "$WORK/service.log"; exit 1; }
sleep 1
RSS_START=$(awk '/VmRSS/ {print $2}' "/proc/$SERVICE_PID/status")

TOKEN=$(curl -sf -u bench:Bench-Secret-Pass-1 -X POST "$URL/login/" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')

# nginx serves a file holding exactly the body of version/.
mkdir -p "$WORK/nginx/html/version"
curl -sf "$URL/version/" >"$WORK/nginx/html/version/index.json"
chmod -R a+rX "$WORK"
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/nginx/html;
    location /version/ { default_type application/json; index index.json; }
  }
}
CONF
"$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$NGINX_PORT/version/" >/dev/null 2>&1 && break; sleep 0.05; done
cmp -s <(curl -sf "http://127.0.0.1:$NGINX_PORT/version/") "$WORK/nginx/html/version/index.json" ||
  { echo "ERROR: nginx does not serve the body"; cat "$WORK/nginx/error.log"; exit 1; }

# Requests/s and the 99th percentile in ms of one wrk run: CONNECTIONS, then wrk's arguments.
run_wrk() {
  local connections=$1 out
  shift
  out=$(timeout $((DURATION + 20)) wrk -t2 -c"$connections" -d"${DURATION}s" --timeout 5s --latency "$@")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v=v*1000}; print v}' <<<"$out")
  local errors
  errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")
  [ -n "$errors" ] && echo "  wrk ($*): $errors" >&2
  echo "$rps $p99"
}

# Resident memory in KiB of a process and its children.
rss_kib() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}

cat >"$WORK/login.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Authorization"] = "Basic " .. os.getenv("BENCH_BASIC")
LUA
export BENCH_BASIC="$(printf 'bench:Bench-Secret-Pass-1' | base64)"

echo "Running wrk: ${DURATION}s per row ..."
read -r NGINX6_RPS NGINX6_P99 < <(run_wrk 6 "http://127.0.0.1:$NGINX_PORT/version/")
read -r VERSION6_RPS VERSION6_P99 < <(run_wrk 6 "$URL/version/")
read -r API6_RPS API6_P99 < <(run_wrk 6 -H "Authorization: Bearer $TOKEN" "$URL/api/")
FIELDS_PATH="api/tools/100/devices/$FIELDS_DEVICE/"
curl -sf -H "Authorization: Bearer $TOKEN" "$URL/$FIELDS_PATH" >/dev/null ||
  { echo "ERROR: $FIELDS_PATH does not answer 200"; exit 1; }
read -r FIELDS6_RPS FIELDS6_P99 < <(run_wrk 6 -H "Authorization: Bearer $TOKEN" "$URL/$FIELDS_PATH")
read -r NGINX64_RPS NGINX64_P99 < <(run_wrk 64 "http://127.0.0.1:$NGINX_PORT/version/")
read -r VERSION64_RPS VERSION64_P99 < <(run_wrk 64 "$URL/version/")
read -r API64_RPS API64_P99 < <(run_wrk 64 -H "Authorization: Bearer $TOKEN" "$URL/api/")

# version/ while LOGINS clients log in one after another; the logins run a little longer.
LOGIN_OUT="$WORK/logins.txt"
timeout $((DURATION + 30)) wrk -t1 -c"$LOGINS" -d"$((DURATION + 2))s" --timeout 10s -s "$WORK/login.lua" \
  "$URL/login/" >"$LOGIN_OUT" 2>&1 &
LOGIN_PID=$!
sleep 1
read -r BURST_RPS BURST_P99 < <(run_wrk 64 "$URL/version/")
wait "$LOGIN_PID" || true
LOGIN_RPS=$(awk '/^Requests\/sec:/ {print $2}' "$LOGIN_OUT")

sleep 5  # kept-alive connections time out, then the service is idle
RSS_IDLE=$(rss_kib "$SERVICE_PID")
RSS_NGINX=$(rss_kib "$NGINX_PID")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
row() { printf '%-44s %12.0f %10.3f %10s\n' "$1" "$2" "$3" "$4"; }
echo
printf '%-44s %12s %10s %10s\n' "target" "requests/s" "p99 ms" "vs nginx"
row "nginx static (same body), 6 conn." "$NGINX6_RPS" "$NGINX6_P99" "1.00"
row "service GET version/, 6 conn." "$VERSION6_RPS" "$VERSION6_P99" "$(ratio "$VERSION6_RPS" "$NGINX6_RPS")"
row "service GET api/ (bearer), 6 conn." "$API6_RPS" "$API6_P99" "$(ratio "$API6_RPS" "$NGINX6_RPS")"
row "service GET fields of $FIELDS_DEVICE, 6 conn." "$FIELDS6_RPS" "$FIELDS6_P99" "$(ratio "$FIELDS6_RPS" "$NGINX6_RPS")"
printf '  (fields of %s against version/: %s of its requests/s)\n' "$FIELDS_DEVICE" "$(ratio "$FIELDS6_RPS" "$VERSION6_RPS")"
row "nginx static (same body), 64 conn." "$NGINX64_RPS" "$NGINX64_P99" "1.00"
row "service GET version/, 64 conn." "$VERSION64_RPS" "$VERSION64_P99" "$(ratio "$VERSION64_RPS" "$NGINX64_RPS")"
row "service GET api/ (bearer), 64 conn." "$API64_RPS" "$API64_P99" "$(ratio "$API64_RPS" "$NGINX64_RPS")"
row "service GET version/, 64 conn., $LOGINS logins" "$BURST_RPS" "$BURST_P99" "$(ratio "$BURST_RPS" "$NGINX64_RPS")"
printf '  (logins completed meanwhile: %s/s)\n' "$LOGIN_RPS"
echo
printf '%-44s %12s %10s\n' "memory (RSS)" "MB" "vs nginx"
printf '%-44s %12.1f %10s\n' "nginx, master and workers" "$(awk -v k="$RSS_NGINX" 'BEGIN {print k / 1024}')" "1.00"
printf '%-44s %12.1f %10s\n' "service idle after start" "$(awk -v k="$RSS_START" 'BEGIN {print k / 1024}')" "$(ratio "$RSS_START" "$RSS_NGINX")"
printf '%-44s %12.1f %10s\n' "service idle after the runs" "$(awk -v k="$RSS_IDLE" 'BEGIN {print k / 1024}')" "$(ratio "$RSS_IDLE" "$RSS_NGINX")"
echo
echo "goals: version/ at least 0.50 of nginx; p99 under 10 ms at 64 connections, also during the logins;"
echo "       idle RSS after the runs under 20 MB; the field list at least 0.50 of version/'s requests/s"
