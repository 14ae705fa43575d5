#!/usr/bin/env bash
# Renders every icon file of this folder from icon.svg. The results are committed, so a build
# never runs this; run it after changing the drawing and commit what it writes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

missing=()
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)
command -v icotool >/dev/null || missing+=(icoutils)
if [ ${#missing[@]} -gt 0 ]; then
  echo "render.sh: needs ${missing[*]} (apt-get install ${missing[*]})" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png "$here/icon.svg" --output "$2"; }

render 32 "$here/32x32.png"
render 128 "$here/128x128.png"
render 256 "$here/128x128@2x.png"
render 512 "$here/icon.png"

# The icon group: 16 first, the small sizes as 32-bit bitmaps with alpha, 256 kept as PNG.
for size in 16 24 32 48 64 128 256; do
  render "$size" "$work/$size.png"
done
icotool --create --output "$work/icon.ico" \
  "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" \
  --raw="$work/256.png"
mv "$work/icon.ico" "$here/icon.ico"

icotool --list "$here/icon.ico"
