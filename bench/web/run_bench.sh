#!/usr/bin/env bash
# Throughput and p99 latency of the web service against nginx serving the same body, the
# default field list of a device against version/ in the same run, and the service's idle
# memory.
#
#   bench/web/run_bench.sh [BUILD_DIR]      (default: build)
#
# Installs wrk and nginx from Debian when missing. Runs everything on 127.0.0.1 with 6
# connections (what a browser opens per host), one run of DURATION seconds per target
# (default 10), and stops every process it started when it ends.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${1:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
SERVICE="$BUILD_DIR/bin/velmora-service"
DURATION="${DURATION:-10}"
# The device whose default field list is fetched (GET api/tools/100/devices/DEVICE/).
FIELDS_DEVICE="${FIELDS_DEVICE:-sigo_ta}"
CONNECTIONS=6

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

# A service package of its own: the delivered data, a version file and one account.
BASE="$WORK/web/velmora"
mkdir -p "$BASE"
cp -r "$ROOT/web/velmora/translations" "$ROOT/web/velmora/locale" "$BASE/"
mkdir -p "$WORK/web/api"
cp -r "$ROOT/web/api/dictionaries" "$WORK/web/api/"
if [ -f "$BUILD_DIR/bin/version.json" ]; then cp "$BUILD_DIR/bin/version.json" "$BASE/"; fi
export VELMORA_SECRET_KEY="$(head -c 48 /dev/urandom | base64 | tr -d '\n/+=' | head -c 50)"
echo 'Bench-Secret-Pass-1' | "$SERVICE" createuser bench --base-dir "$BASE" >/dev/null

"$SERVICE" serve --port "$SERVICE_PORT" --base-dir "$BASE" >"$WORK/service.log" 2>&1 &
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

# Requests/s and the 99th percentile in ms of one wrk run.
run_wrk() {
  local out
  out=$(timeout $((DURATION + 20)) wrk -t2 -c$CONNECTIONS -d"${DURATION}s" --latency "$@")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v=v*1000}; print v}' <<<"$out")
  local errors
  errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")
  [ -n "$errors" ] && echo "  wrk: $errors" >&2
  echo "$rps $p99"
}

echo "Running wrk: ${DURATION}s each, $CONNECTIONS connections ..."
read -r NGINX_RPS NGINX_P99 < <(run_wrk "http://127.0.0.1:$NGINX_PORT/version/")
read -r VERSION_RPS VERSION_P99 < <(run_wrk "$URL/version/")
read -r API_RPS API_P99 < <(run_wrk -H "Authorization: Bearer $TOKEN" "$URL/api/")
FIELDS_PATH="api/tools/100/devices/$FIELDS_DEVICE/"
curl -sf -H "Authorization: Bearer $TOKEN" "$URL/$FIELDS_PATH" >/dev/null ||
  { echo "ERROR: $FIELDS_PATH does not answer 200"; exit 1; }
read -r FIELDS_RPS FIELDS_P99 < <(run_wrk -H "Authorization: Bearer $TOKEN" "$URL/$FIELDS_PATH")

sleep 3  # let kept-alive connections time out
RSS_IDLE=$(awk '/VmRSS/ {print $2}' "/proc/$SERVICE_PID/status")

echo
printf '%-32s %12s %10s %14s\n' "target" "requests/s" "p99 ms" "vs nginx"
printf '%-32s %12.0f %10.3f %14s\n' "nginx static (same body)" "$NGINX_RPS" "$NGINX_P99" "1.00"
printf '%-32s %12.0f %10.3f %14.2f\n' "service GET version/" "$VERSION_RPS" "$VERSION_P99" "$(awk -v a="$VERSION_RPS" -v b="$NGINX_RPS" 'BEGIN {print a / b}')"
printf '%-32s %12.0f %10.3f %14.2f\n' "service GET api/ (bearer token)" "$API_RPS" "$API_P99" "$(awk -v a="$API_RPS" -v b="$NGINX_RPS" 'BEGIN {print a / b}')"
printf '%-32s %12.0f %10.3f %14.2f\n' "service GET fields of $FIELDS_DEVICE" "$FIELDS_RPS" "$FIELDS_P99" "$(awk -v a="$FIELDS_RPS" -v b="$NGINX_RPS" 'BEGIN {print a / b}')"
printf 'fields of %s against version/: %.2f of its requests/s\n' "$FIELDS_DEVICE" "$(awk -v a="$FIELDS_RPS" -v b="$VERSION_RPS" 'BEGIN {print a / b}')"
echo
printf 'service RSS: %.1f MB idle after start, %.1f MB idle after the runs\n' "$(awk -v k="$RSS_START" 'BEGIN {print k / 1024}')" "$(awk -v k="$RSS_IDLE" 'BEGIN {print k / 1024}')"
echo "goals: version/ at least 0.50 of nginx; p99 under 2 ms for both; idle RSS under 20 MB;"
echo "       the field list at least 0.50 of version/'s requests/s"
