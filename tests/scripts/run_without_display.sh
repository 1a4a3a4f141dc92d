#!/usr/bin/env bash
# scripts/run.sh on a machine without a display: one line that says so and how
# to start it with one, a non-zero status, and nothing built or installed first.
#   run_without_display.sh PATH/TO/scripts/run.sh
set -uo pipefail
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts"
cp "$1" "$tree/scripts/run.sh"
# Stands in for the set-up: notes that it ran.
cat > "$tree/scripts/setup.sh" <<'STUB'
#!/usr/bin/env bash
touch "$(dirname "$0")/../setup-ran"
STUB
chmod +x "$tree/scripts/run.sh" "$tree/scripts/setup.sh"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tree/scripts/run.sh" >"$tree/out" 2>"$tree/err"
status=$?
fail=0
if [ "$status" -eq 0 ]; then echo "run.sh exited with 0"; fail=1; fi
if [ -e "$tree/setup-ran" ]; then echo "run.sh set up and built before it looked for a display"; fail=1; fi
if [ "$(wc -l <"$tree/err")" -ne 1 ] || ! grep -q 'xvfb-run' "$tree/err"; then
  echo "run.sh did not say it in one line with how to start it:"; cat "$tree/err"; fail=1
fi
if [ -s "$tree/out" ]; then echo "run.sh wrote to standard output:"; cat "$tree/out"; fail=1; fi
exit $fail
