#!/usr/bin/env bash
# Times a whole mirror run of Corvane (bench/run_driver, a release build)
# against wget2 over loopback: a generated site served by nginx on 127.0.0.1,
# 3 interleaved rounds of each, then an update run over the unchanged site
# (run_driver --open --mode update against wget2 -N) and a repair run. Prints
# wall seconds, CPU seconds (user + system, and each apart), peak memory,
# items and requests (HEAD and GET, from nginx's log) of each run, and
# Corvane's ratios to wget2.
#
#   bench/compare_peer.sh [--site docs|large|links] [--rounds N] [--paced N]
#                         [--rtt MS] [--keep]
#
# --site docs   a site of about 3,000 pages in 40 folders (the default)
# --site large  10,000 pages, about 13,000 items
# --site links  10,000 pages in nested folders, each linking 20 others
# --paced N     also one run with the threads' pauses as the program keeps them
#               (--pace 1) over a start page that links N small pages, with the
#               rate those pauses allow beside it
# --rtt MS      both programs reach nginx through bench/delay_forwarder, which
#               delays each request, and each connection's set-up, by MS
#               milliseconds; each run also shows the floor that the delay
#               sets, requests x MS / 10 connections, as a share of its wall
#               time. With --paced the paced run goes both ways, on loopback
#               and through the forwarder.
# --keep        leaves the work folder (its path is printed)
#
# Installs nginx, wget2 and GNU time when they are missing (apt-get), and
# builds build-bench/ (Release) when its run_driver or delay_forwarder is
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

site=docs
rounds=3
paced=0
rtt=0
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --site) site=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --paced) paced=$2; shift 2 ;;
    --rtt) rtt=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
case "$site" in docs|large|links) ;; *) echo "--site is docs, large or links" >&2; exit 2 ;; esac
case "$rtt" in ''|*[!0-9]*) echo "--rtt takes whole milliseconds" >&2; exit 2 ;; esac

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
forwarder=$root/build-bench/bench/delay_forwarder
if [ ! -x "$driver" ] || [ ! -x "$forwarder" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF \
    -DCORVANE_UI=OFF >/dev/null
  cmake --build build-bench --target run_driver delay_forwarder >/dev/null
fi

work=$(mktemp -d /tmp/corvane-peer.XXXXXX)
chmod 755 "$work"
nginx_pid=""
forwarder_pid=""
cleanup() {
  if [ -n "$forwarder_pid" ]; then kill "$forwarder_pid" 2>/dev/null || true; wait "$forwarder_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "$keep" -eq 1 ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# --- the site ---
python3 - "$work/site" "$site" "$paced" <<'PY'
import os, posixpath, random, sys
out, kind, paced = sys.argv[1], sys.argv[2], int(sys.argv[3])
rnd = random.Random(20240501)
pages, folders, pics = {"docs": (3000, 40, 600), "large": (10000, 100, 2800), "links": (10000, 1000, 2800)}[kind]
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

def links_site():
    # Pages a0..a9/b0..b9/c0..c9/p0..p9.html; each links 20 others at random
    # by relative paths (a random graph of that degree reaches every page
    # from the start page), two pictures, and every 500th a document.
    docs = 14
    for p in range(pics):
        write("img/p%d.png" % p, rnd.randbytes(rnd.randint(2000, 30000)))
    for d in range(docs):
        write("docs/d%d.pdf" % d, rnd.randbytes(rnd.randint(150000, 400000)))
    path = ["a%d/b%d/c%d/p%d.html" % (i // 1000, i // 100 % 10, i // 10 % 10, i % 10) for i in range(pages)]
    def anchors(here, targets):
        folder = posixpath.dirname(here)
        return "".join('<li><a href="%s">page %d</a></li>\n' % (posixpath.relpath(path[t], folder), t)
                       for t in targets)
    write("index.html", head % "start" + "<h1>Start</h1><ul>\n" +
          anchors("index.html", rnd.sample(range(pages), 20)) + "</ul></body></html>\n")
    for i in range(pages):
        others = [t for t in rnd.sample(range(pages), 21) if t != i][:20]
        b = [head % ("page %d" % i), "<ul>\n", anchors(path[i], others), "</ul>\n"]
        for _ in range(2):
            b.append('<img src="/img/p%d.png" alt="picture">\n' % rnd.randrange(pics))
        if i % 500 == 0:
            b.append('<p><a href="/docs/d%d.pdf">document</a></p>\n' % (i // 500 % docs))
        b.append("<p>%s</p></body></html>\n" % filler(300))
        write(path[i], "".join(b))

def sections_site():
    # An index of folders, each with an index of its pages; pages link their
    # neighbours and three pages anywhere.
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

if kind == "links":
    links_site()
else:
    sections_site()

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
  log_format requests '\$request_method \$request_uri \$status';
  access_log $work/nginx/logs/access.log requests;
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
items_on_server=$(find "$work/site" -type f ! -path "*/paced/*" | wc -l)
echo "site: $site, $items_on_server files, served by nginx at http://127.0.0.1:$port/"

# --- the slow link: both programs are given the forwarder's address ---
site_port=$port
if [ "$rtt" -gt 0 ]; then
  exec 3< <(exec "$forwarder" --to "$port" --delay "$rtt")
  forwarder_pid=$!
  read -r _ site_port <&3
  echo "through delay_forwarder at http://127.0.0.1:$site_port/: $rtt ms a request and a connection's set-up"
fi
start="http://127.0.0.1:$site_port/index.html"

# --- the requests of each run, from nginx's log ---
access_log=$work/nginx/logs/access.log
log_lines() { if [ -f "$access_log" ]; then wc -l <"$access_log"; else echo 0; fi; }
# HEAD and GET requests logged after line $1: prints "heads gets"
requests_since() {
  awk -v from="$1" 'NR > from { if ($1 == "HEAD") h++; else if ($1 == "GET") g++ } END { print h + 0, g + 0 }' \
    "$access_log"
}
# The files a program saved (Corvane's task file left out).
files_in() { find "$1" -type f ! -name '*.crv' | wc -l; }

# --- one timed run: prints "wall cpu peak_kb user sys" ---
timed() {
  local out=$1; shift
  # What was written before (the generated site, the other program's copy)
  # goes to the disk first: its writeback would land in this run's time.
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$out.time" "$@" >"$out.log" 2>&1 || true
  awk '{ printf "%.2f %.2f %d %.2f %.2f\n", $1, $2 + $3, $4, $2, $3 }' "$out.time"
}
corvane_items() { awk '/^items /{ print $2 }' "$1.log" | tr -d ':'; }
wget_items() { find "$1" -type f | wc -l; }

# Requests per file divide the HEADs and GETs by the files in the run's folder;
# floor is the time that the forwarder's delay alone takes, the requests x MS
# spread over 10 connections, as a share of the wall time.
row() { # name delay-ms wall cpu kb user sys items files heads gets
  awk -v name="$1" -v d="$2" -v wall="$3" -v cpu="$4" -v kb="$5" -v user="$6" -v sys="$7" -v n="$8" -v f="$9" \
    -v h="${10}" -v g="${11}" 'BEGIN {
    floor = (d > 0 && wall > 0 && h + g > 0) ? sprintf("%6.1f%%", 100 * ((h + g) * d / 10 / 1000) / wall) : "     -"
    printf "%-26s %8.2f %8.2f %10d %8d %12.3f %8.2f %8.2f %7d %7d %8.2f %s\n", name, wall, cpu, kb, n,
           (n > 0 ? cpu * 1000 / n : 0), user, sys, h, g, (f > 0 ? (h + g) / f : 0), floor }'
}
ratio() { # name corvane-line wget-line
  read -r cw cc ck _ _ cn _ <<<"$2"
  read -r ww wc wk _ _ wn _ <<<"$3"
  awk -v n="$1" -v cw="$cw" -v cc="$cc" -v ck="$ck" -v cn="$cn" -v ww="$ww" -v wc="$wc" -v wk="$wk" -v wn="$wn" \
    'BEGIN { printf "%-26s wall %.2f  CPU %.2f  CPU/item %.2f  memory %.2f\n", n, cw / ww, cc / wc,
             (cc / cn) / (wc / wn), ck / wk }'
}

printf "%-26s %8s %8s %10s %8s %12s %8s %8s %7s %7s %8s %s\n" run "wall s" "CPU s" "peak KB" items "CPU ms/item" \
  "user s" "sys s" HEAD GET req/file floor
declare -a c_lines w_lines
for r in $(seq 1 "$rounds"); do
  mark=$(log_lines)
  line=$(timed "$work/c$r" "$driver" --url "$start" --dir "$work/c$r" --pace 0 --threads 10)
  n=$(corvane_items "$work/c$r")
  row "corvane round $r" "$rtt" $line "$n" "$(files_in "$work/c$r")" $(requests_since "$mark")
  c_lines[$r]="$line $n"
  mkdir -p "$work/w$r"
  mark=$(log_lines)
  line=$(cd "$work/w$r" && timed "$work/w$r-run" wget2 --mirror --convert-links --page-requisites --no-parent \
    --max-threads=10 -q "$start")
  n=$(wget_items "$work/w$r")
  row "wget2 round $r" "$rtt" $line "$n" "$n" $(requests_since "$mark")
  w_lines[$r]="$line $n"
done
for r in $(seq 1 "$rounds"); do ratio "ratio round $r" "${c_lines[$r]}" "${w_lines[$r]}"; done

# --- update and repair over the unchanged site (the first round's copies) ---
task=$(ls "$work"/c1/*.crv | head -1)
mark=$(log_lines)
line=$(timed "$work/cu" "$driver" --open "$task" --mode update --pace 0 --threads 10)
n=$(corvane_items "$work/cu")
row "corvane update" "$rtt" $line "$n" "$(files_in "$work/c1")" $(requests_since "$mark")
cu="$line $n"
mark=$(log_lines)
line=$(cd "$work/w1" && timed "$work/wu-run" wget2 -N --mirror --convert-links --page-requisites --no-parent \
  --max-threads=10 -q "$start")
n=$(wget_items "$work/w1")
row "wget2 -N" "$rtt" $line "$n" "$n" $(requests_since "$mark")
ratio "ratio update" "$cu" "$line $n"
mark=$(log_lines)
line=$(timed "$work/cr" "$driver" --open "$task" --mode repair --pace 0 --threads 10)
row "corvane repair" "$rtt" $line "$(corvane_items "$work/cr")" "$(files_in "$work/c1")" $(requests_since "$mark")

# --- with the pauses kept ---
if [ "$paced" -gt 0 ]; then
  mark=$(log_lines)
  line=$(timed "$work/cp" "$driver" --url "http://127.0.0.1:$port/paced/index.html" --dir "$work/cp" --pace 1 \
    --threads 10)
  n=$(corvane_items "$work/cp")
  row "corvane paced" 0 $line "$n" "$(files_in "$work/cp")" $(requests_since "$mark")
  cp_wall=$(awk '/^seconds /{ print $2 }' "$work/cp.log")
  # Each item costs a thread 200 + 50 ms around its HEAD and 50 + 1000 + 1 ms
  # around its GET: 10 threads allow 10 / 1.301 items/s. Here the start page
  # comes alone and the items it links follow ten at a time.
  awk -v n="$n" -v s="$(awk '/^seconds /{ print $2 }' "$work/cp.log")" 'BEGIN {
    item = 1.301; turns = int((n - 1 + 9) / 10); allowed = item * (1 + turns)
    printf "paced: %d items in %.2f s, %.2f items/s (%.1f%% of the 7.69 items/s that 10 threads allow);\n",
           n, s, n / s, 100 * (n / s) / (10 / item)
    printf "       the start page and %d turns of ten allow %.2f s: %.1f%% of that rate\n",
           turns, allowed, 100 * allowed / s }'
  if [ "$rtt" -gt 0 ]; then
    mark=$(log_lines)
    line=$(timed "$work/cpr" "$driver" --url "http://127.0.0.1:$site_port/paced/index.html" --dir "$work/cpr" \
      --pace 1 --threads 10)
    n=$(corvane_items "$work/cpr")
    row "corvane paced, $rtt ms" "$rtt" $line "$n" "$(files_in "$work/cpr")" $(requests_since "$mark")
    awk -v a="$(awk '/^seconds /{ print $2 }' "$work/cpr.log")" -v b="$cp_wall" -v d="$rtt" \
      'BEGIN { printf "paced at %d ms a request / on loopback: wall %.2f\n", d, a / b }'
  fi
fi
