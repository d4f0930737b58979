#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a file includes a layer above its own, or when Qt reaches
# below the window. The layers, lowest first:
#   core < net < stamps, filter < app/state < app (the Qt window)
# filter may include stamps; stamps may not include filter.
# Usage: check-layers.sh [source root]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# folder: the folders its files may include
allowed() {
    case $1 in
        core) echo "core" ;;
        net) echo "core net" ;;
        stamps) echo "core stamps" ;;
        filter) echo "core net stamps filter" ;;
        app/state) echo "core net stamps filter app/state" ;;
        app) echo "core net stamps filter app/state app" ;;
    esac
}

status=0
for layer in core net stamps filter app/state app; do
    allow=$(allowed "$layer")
    while IFS= read -r file; do
        # app/ holds app/state/, which is checked on its own.
        [[ $layer == app && $file == app/state/* ]] && continue
        while IFS=: read -r line target; do
            ok=0
            for folder in $allow; do
                [[ $target == "$folder"/* ]] && ok=1
            done
            if [[ $ok == 0 ]]; then
                echo "$file:$line: $layer may not include \"$target\"" >&2
                status=1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' "$file" |
                 sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
        if [[ $layer != app ]] && grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" >&2; then
            echo "$file: Qt below the window" >&2
            status=1
        fi
    done < <(find "$layer" -name '*.h' -o -name '*.cpp' | sort)
done
exit $status
