#!/bin/sh
# Copies the end-to-end cases' programs (all but the restricted-mode area,
# whose cases name output files and pipes) into DIR as seeds for page_fuzz.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:?usage: page_seeds.sh DIR}
mkdir -p "$dir"
find "$root/tests/ps" -name '*.ps' -size -64k ! -path '*/safer/*' | while read -r f; do
    rel=${f#"$root/tests/ps/"}
    cp "$f" "$dir/$(echo "$rel" | tr / _)"
done
