#!/usr/bin/env bash
# Fails if any ELF program or library under the given folders may have the dynamic loader look
# for libraries in a folder it was not shipped in: an empty or relative RPATH/RUNPATH entry
# makes it search the working folder, where anyone who can write there plants a library.
# With --none, any entry at all fails: installed programs find their libraries on the system's
# own path.
# Usage: check_library_paths.sh [--none] FOLDER...
set -euo pipefail
allow_absolute=1
if [[ ${1:-} == --none ]]; then
  allow_absolute=0
  shift
fi
(($# > 0)) || { echo "usage: check_library_paths.sh [--none] FOLDER..." >&2; exit 2; }

folders=()
for folder in "$@"; do
  [[ -d $folder ]] && folders+=("$folder")
done
((${#folders[@]} > 0)) || { echo "none of these folders exists: $*" >&2; exit 1; }

checked=0
bad=0
while IFS= read -r -d '' file; do
  # Only ELF files: the first four bytes are 7F 'E' 'L' 'F'.
  [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]] || continue
  checked=$((checked + 1))
  while IFS= read -r entries; do
    if ((allow_absolute == 0)); then
      echo "$file: library search path [$entries]: an installed program needs none" >&2
      bad=$((bad + 1))
      continue
    fi
    # Split on ':' keeping empty fields: "a::b" and ":a" and "a:" all hold an empty entry.
    IFS=: read -r -a parts <<< "$entries:"
    if [[ $entries == *: || -z $entries ]]; then parts+=(""); fi
    for part in "${parts[@]}"; do
      if [[ -z $part || ( $part != /* && $part != '$ORIGIN'* && $part != '${ORIGIN}'* ) ]]; then
        echo "$file: library search path [$entries] holds the entry '$part', which the" \
             "loader takes relative to the working folder" >&2
        bad=$((bad + 1))
        break
      fi
    done
  done < <(readelf -d "$file" 2>/dev/null |
           sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
done < <(find "${folders[@]}" -type f \( -perm -u+x -o -name '*.so*' \) -print0)

((checked > 0)) || { echo "no ELF files found under $*" >&2; exit 1; }
((bad == 0)) || exit 1
echo "library search paths: $checked ELF files, none searches the working folder"
