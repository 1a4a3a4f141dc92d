#!/usr/bin/env bash
# Every include of the project points down its floors: a folder may include
# itself and the folders listed for it, nothing above.
#   include_layers.sh PROJECT_ROOT
set -uo pipefail
cd "$1" || exit 2
declare -A allowed=(
  [text]="text"
  [platform]="platform text"
  [task]="task platform text"
  [engine]="engine task platform text"
  [parse]="parse engine task platform text"
  [run]="run parse engine task platform text"
  [update]="update task platform text"
  [ui]="ui run parse engine update task platform text"
  [main]="main ui run parse engine update task platform text"
)
fail=0
for folder in "${!allowed[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      case " ${allowed[$folder]} " in
        *" $target "*) ;;
        *) echo "$file includes $target/, which lies above $folder/"; fail=1 ;;
      esac
    done < <(sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' "$file")
  done
done
exit $fail
