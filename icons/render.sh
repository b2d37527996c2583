#!/usr/bin/env bash
# Renders the application icons from icon.svg. The results are committed; the build only
# reads 32x32.png and icon.png (turned into pixel data by tools/embed_image).
# Needs ImageMagick with an SVG delegate (apt-get install imagemagick librsvg2-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")"

render() {  # size, output
  convert -background none icon.svg -resize "$1x$1" -strip "PNG32:$2"
}

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
render 512 icon.png

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 256; do render "$s" "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/256.png icon.ico

# ImageMagick writes no .icns, so assemble one: a header and one PNG per entry, lengths big-endian.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [(b"ic11", "32x32.png"), (b"ic12", f"{tmp}/64.png"), (b"ic07", "128x128.png"),
           (b"ic13", "128x128@2x.png"), (b"ic08", "128x128@2x.png"), (b"ic09", "icon.png")]
body = b""
for kind, path in entries:
    data = open(path, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
