#!/usr/bin/env bash
# Times a whole mirror run of Corvane (bench/run_driver, a release build)
# against wget2 over loopback: a generated site served by nginx on 127.0.0.1,
# 3 interleaved rounds of each, then an update run over the unchanged site
# (run_driver --open --mode update against wget2 -N) and a repair run. Prints
# wall seconds, CPU seconds (user + system, and each apart), peak memory and
# items of each run, and Corvane's ratios to wget2.
#
#   bench/compare_peer.sh [--site docs|large] [--rounds N] [--paced N] [--keep]
#
# --site docs   a site of about 3,000 pages in 40 folders (the default)
# --site large  10,000 pages, about 13,000 items
# --paced N     also one run with the threads' pauses as the program keeps them
#               (--pace 1) over a start page that links N small pages, with the
#               rate those pauses allow beside it
# --keep        leaves the work folder (its path is printed)
#
# Installs nginx, wget2 and GNU time when they are missing (apt-get), and
# builds build-bench/ (Release) when its run_driver is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

site=docs
rounds=3
paced=0
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --site) site=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --paced) paced=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
case "$site" in docs|large) ;; *) echo "--site is docs or large" >&2; exit 2 ;; esac

need=()
command -v nginx >/dev/null || need+=(nginx)
command -v wget2 >/dev/null || need+=(wget2)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi

driver=$root/build-bench/bench/run_driver
if [ ! -x "$driver" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF \
    -DCORVANE_UI=OFF >/dev/null
  cmake --build build-bench --target run_driver >/dev/null
fi

work=$(mktemp -d /tmp/corvane-peer.XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "$keep" -eq 1 ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# --- the site ---
python3 - "$work/site" "$site" "$paced" <<'PY'
import os, random, sys
out, kind, paced = sys.argv[1], sys.argv[2], int(sys.argv[3])
rnd = random.Random(20240501)
pages, folders, pics = (3000, 40, 600) if kind == "docs" else (10000, 100, 2800)
per = pages // folders

def write(rel, data):
    path = os.path.join(out, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

def filler(n):
    words = ["offline", "reading", "mirror", "local", "copy", "page", "link", "folder", "style", "picture"]
    return " ".join(rnd.choice(words) for _ in range(n))

head = ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title>\n'
        '<link rel="stylesheet" href="/static/site.css?v=2.1">\n'
        '<link rel="stylesheet" href="/static/print.css?2022.1" media="print">\n'
        '<script src="/static/app.js?v=1.2"></script></head><body>\n')
write("static/site.css", "body{font-family:sans-serif} .nav a{margin:0 4px}\n" * 40)
write("static/print.css", "body{color:#000}\n" * 20)
write("static/app.js", "function go(u){return u;}\n" * 60)
for p in range(pics):
    write("img/p%d.png" % p, bytes(rnd.getrandbits(8) for _ in range(rnd.randint(2000, 30000))))
docs = 20
for d in range(docs):
    write("docs/d%d.pdf" % d, bytes(rnd.getrandbits(8) for _ in range(rnd.randint(150000, 400000))))

index = [head % "start", "<h1>Start</h1><ul>\n"]
for s in range(folders):
    index.append('<li><a href="sec%d/">section %d</a></li>\n' % (s, s))
index.append("</ul></body></html>\n")
write("index.html", "".join(index))
for s in range(folders):
    body = [head % ("section %d" % s), '<h1>Section %d</h1><p><a href="../">up</a></p><ul>\n' % s]
    for j in range(per):
        body.append('<li><a href="page%d.html">page %d</a></li>\n' % (j, j))
    body.append("</ul></body></html>\n")
    write("sec%d/index.html" % s, "".join(body))
    for j in range(per):
        b = [head % ("page %d.%d" % (s, j)), '<div class="nav"><a href="./">section</a>']
        if j > 0:
            b.append('<a href="page%d.html">prev</a>' % (j - 1))
        if j + 1 < per:
            b.append('<a href="page%d.html">next</a>' % (j + 1))
        b.append("</div>\n")
        for _ in range(3):
            b.append('<p><a href="../sec%d/page%d.html">see also</a> %s</p>\n'
                     % (rnd.randrange(folders), rnd.randrange(per), filler(60)))
        for _ in range(2):
            b.append('<img src="/img/p%d.png" alt="picture">\n' % rnd.randrange(pics))
        if (s * per + j) % 150 == 0:
            b.append('<p><a href="/docs/d%d.pdf">document</a></p>\n' % ((s * per + j) // 150 % docs))
        b.append("<p>%s</p></body></html>\n" % filler(300))
        write("sec%d/page%d.html" % (s, j), "".join(b))

if paced:
    body = [head % "paced", "<ul>\n"]
    for j in range(paced):
        body.append('<li><a href="q%d.html">q %d</a></li>\n' % (j, j))
        write("paced/q%d.html" % j, "<html><body><p>%s</p></body></html>\n" % filler(50))
    body.append("</ul></body></html>\n")
    write("paced/index.html", "".join(body))
PY
chmod -R a+rX "$work/site"

# --- nginx on a free loopback port ---
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $work/site;
    index index.html;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 100); do
  if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null; then break; fi
  sleep 0.05
done
start="http://127.0.0.1:$port/index.html"
items_on_server=$(find "$work/site" -type f ! -path "*/paced/*" | wc -l)
echo "site: $site, $items_on_server files, served by nginx at $start"

# --- one timed run: prints "wall cpu peak_kb user sys" ---
timed() {
  local out=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$out.time" "$@" >"$out.log" 2>&1 || true
  awk '{ printf "%.2f %.2f %d %.2f %.2f\n", $1, $2 + $3, $4, $2, $3 }' "$out.time"
}
corvane_items() { awk '/^items /{ print $2 }' "$1.log" | tr -d ':'; }
wget_items() { find "$1" -type f | wc -l; }

row() { # name wall cpu kb user sys items
  printf "%-26s %8.2f %8.2f %10d %8d %12.3f %8.2f %8.2f\n" "$1" "$2" "$3" "$4" "$7" \
    "$(awk -v c="$3" -v n="$7" 'BEGIN { print (n > 0 ? c * 1000 / n : 0) }')" "$5" "$6"
}
ratio() { # name corvane-line wget-line
  read -r cw cc ck _ _ cn <<<"$2"
  read -r ww wc wk _ _ wn <<<"$3"
  awk -v n="$1" -v cw="$cw" -v cc="$cc" -v ck="$ck" -v cn="$cn" -v ww="$ww" -v wc="$wc" -v wk="$wk" -v wn="$wn" \
    'BEGIN { printf "%-26s wall %.2f  CPU %.2f  CPU/item %.2f  memory %.2f\n", n, cw / ww, cc / wc,
             (cc / cn) / (wc / wn), ck / wk }'
}

printf "%-26s %8s %8s %10s %8s %12s %8s %8s\n" run "wall s" "CPU s" "peak KB" items "CPU ms/item" "user s" "sys s"
declare -a c_lines w_lines
for r in $(seq 1 "$rounds"); do
  line=$(timed "$work/c$r" "$driver" --url "$start" --dir "$work/c$r" --pace 0 --threads 10)
  n=$(corvane_items "$work/c$r")
  row "corvane round $r" $line "$n"
  c_lines[$r]="$line $n"
  mkdir -p "$work/w$r"
  line=$(cd "$work/w$r" && timed "$work/w$r-run" wget2 --mirror --convert-links --page-requisites --no-parent \
    --max-threads=10 -q "$start")
  n=$(wget_items "$work/w$r")
  row "wget2 round $r" $line "$n"
  w_lines[$r]="$line $n"
done
for r in $(seq 1 "$rounds"); do ratio "ratio round $r" "${c_lines[$r]}" "${w_lines[$r]}"; done

# --- update and repair over the unchanged site (the first round's copies) ---
task=$(ls "$work"/c1/*.crv | head -1)
line=$(timed "$work/cu" "$driver" --open "$task" --mode update --pace 0 --threads 10)
n=$(corvane_items "$work/cu")
row "corvane update" $line "$n"
cu="$line $n"
line=$(cd "$work/w1" && timed "$work/wu-run" wget2 -N --mirror --convert-links --page-requisites --no-parent \
  --max-threads=10 -q "$start")
n=$(wget_items "$work/w1")
row "wget2 -N" $line "$n"
ratio "ratio update" "$cu" "$line $n"
line=$(timed "$work/cr" "$driver" --open "$task" --mode repair --pace 0 --threads 10)
row "corvane repair" $line "$(corvane_items "$work/cr")"

# --- with the pauses kept ---
if [ "$paced" -gt 0 ]; then
  line=$(timed "$work/cp" "$driver" --url "http://127.0.0.1:$port/paced/index.html" --dir "$work/cp" --pace 1 \
    --threads 10)
  n=$(corvane_items "$work/cp")
  row "corvane paced" $line "$n"
  # Each item costs a thread 200 + 50 ms around its HEAD and 50 + 1000 + 1 ms
  # around its GET: 10 threads allow 10 / 1.301 items/s. Here the start page
  # comes alone and the items it links follow ten at a time.
  awk -v n="$n" -v s="$(awk '/^seconds /{ print $2 }' "$work/cp.log")" 'BEGIN {
    item = 1.301; turns = int((n - 1 + 9) / 10); allowed = item * (1 + turns)
    printf "paced: %d items in %.2f s, %.2f items/s (%.1f%% of the 7.69 items/s that 10 threads allow);\n",
           n, s, n / s, 100 * (n / s) / (10 / item)
    printf "       the start page and %d turns of ten allow %.2f s: %.1f%% of that rate\n",
           turns, allowed, 100 * allowed / s }'
fi
