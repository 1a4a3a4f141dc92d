#!/usr/bin/env bash
# Starts the real program under Xvfb, lets it mirror a small generated site from
# a local server (a New task with both dialogs accepted), and saves a picture of
# the main window during the run.
#   scripts/screenshot.sh [OUT.png]      (default: build/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-build/screenshot.png}
case "$out" in /*) ;; *) out="$root/$out" ;; esac

scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF
for tool in xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A site of 400 linked pages with a picture each, served slowly enough that
# the run is still under way when the picture is taken.
mkdir -p "$work/site/pages" "$work/task"
python3 - "$work/site" <<'PY'
import os, sys
root = sys.argv[1]
n = 400
gif = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")
for i in range(n):
    links = "".join(f'<li><a href="p{j}.html">page {j}</a></li>' for j in (2 * i + 1, 2 * i + 2, i + 1) if j < n)
    with open(os.path.join(root, "pages", f"p{i}.html"), "w") as f:
        f.write(f"<html><head><title>Page {i}</title></head><body><h1>Page {i}</h1>"
                f'<img src="p{i}.gif"><ul>{links}</ul></body></html>\n')
    with open(os.path.join(root, "pages", f"p{i}.gif"), "wb") as f:
        f.write(gif)
with open(os.path.join(root, "index.html"), "w") as f:
    f.write('<html><body><a href="pages/p0.html">start</a></body></html>\n')
PY

cat > "$work/serve.py" <<'PY'
import functools, http.server, sys, time
class Slow(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def send_head(self):
        time.sleep(0.03)
        return super().send_head()
handler = functools.partial(Slow, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/serve.py" "$work/site" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { echo "the local server did not start" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
rm -f "$out"
CORVANE_SCREENSHOT="$out" \
CORVANE_SCREENSHOT_URL="http://127.0.0.1:$port/index.html" \
CORVANE_SCREENSHOT_DIR="$work/task" \
CORVANE_SCREENSHOT_AFTER_MS="${CORVANE_SCREENSHOT_AFTER_MS:-8000}" \
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" build/corvane
[ -s "$out" ] || { echo "no picture was written" >&2; exit 1; }
echo "$out"
