#!/usr/bin/env bash
# Makes every icon of resources/web from the one logo drawing scripts/icons/logo.svg: the SVG
# icons, the PNG sizes browsers and phones ask for, and the two ICO files. The output is the same
# bytes on every run; commit it together with any change to the drawing.
# Needs: vips (libvips-tools) and python3.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/scripts/icons/logo.svg"
out="$top/resources/web"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

command -v vips >/dev/null || {
  echo "make-icons: vips is missing (apt-get install libvips-tools)"
  exit 1
}

# The drawing is 64 units wide; a PNG of n pixels is rendered at scale n/64.
render() {  # render <svg> <pixels> <png>
  local scale
  scale=$(python3 -c "print($2 / 64)")
  vips svgload "$1" "$3[strip,compression=9]" --scale "$scale"
}

# Variants of the drawing: a square tile without rounded corners for Apple's home screen (iOS
# rounds it itself and would show the transparent corners black), and a one-colour silhouette of
# the mark for pinned tabs.
python3 - "$src" "$tmp" <<'EOF'
import re, sys
src, tmp = sys.argv[1], sys.argv[2]
text = open(src, encoding="utf-8").read()
square = re.sub(r'(<rect id="tile"[^>]*?) rx="[^"]*"', r"\1", text)
open(f"{tmp}/square.svg", "w", encoding="utf-8").write(square)
mark = re.search(r'<path id="mark"[^>]* d="([^"]+)"', text).group(1)
open(f"{tmp}/mask-icon.svg", "w", encoding="utf-8").write(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">'
    f'<path fill-rule="evenodd" d="{mark}"/></svg>\n')
EOF

cp "$src" "$out/logo.svg"
cp "$src" "$out/favicon.svg"
cp "$tmp/mask-icon.svg" "$out/mask-icon.svg"
render "$tmp/square.svg" 180 "$out/apple-touch-icon.png"
render "$src" 192 "$out/android-chrome-192x192.png"
render "$src" 512 "$out/android-chrome-512x512.png"
render "$src" 120 "$out/tableau.png"
for n in 16 24 32 48 64 128 256; do render "$src" "$n" "$tmp/$n.png"; done

# An ICO file is a small directory followed by the images; PNG images are allowed in it.
python3 - "$tmp" "$out" <<'EOF'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]

def ico(path, sizes):
    images = [open(f"{tmp}/{n}.png", "rb").read() for n in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries = b""
    for n, data in zip(sizes, images):
        side = 0 if n >= 256 else n  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(head + entries + b"".join(images))

ico(f"{out}/favicon.ico", [16, 32, 48])
ico(f"{out}/origin-favicon.ico", [16, 24, 32, 48, 64, 128, 256])
EOF
echo "make-icons: icons written to $out"
