#!/usr/bin/env bash
# The cost of colours in the desktop thumbnails: orrery-thumbnailer on a
# 1,000,000-triangle 3MF sphere without colours, with one colour for the
# object, and with a colour on every triangle (p1 alternating over two
# colour-group entries, so no triangle takes the plain fast path), each in
# colour and with --grey. Medians of ROUNDS runs, each after an untimed run
# of itself.
# Usage: bash bench/colours.sh [ROUNDS] [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${2:-build}
work=${ORRERY_BENCH_DIR:-/tmp/orrery-colour-bench}
mkdir -p "$work"
cmake --build "$build" -j"$(nproc)" --target orrery-thumbnailer >/dev/null
thumb="$build/thumbnailer/orrery-thumbnailer"
if [ ! -f "$work/grey.3mf" ]; then
  python3 tests/tools/meshgen.py sphere 1000000 3mf "$work/grey.3mf"
  python3 - "$work" <<'PY'
import re, sys, zipfile
work = sys.argv[1]
with zipfile.ZipFile(work + "/grey.3mf") as z:
    xml = z.read("3D/3dmodel.model").decode()
group = ('<m:colorgroup id="90"><m:color color="#C04020"/><m:color color="#2040C0"/>'
         '</m:colorgroup>')
head = xml.replace("<resources>", "<resources>" + group, 1)
if 'xmlns:m=' not in head:
    head = head.replace("<model ", '<model xmlns:m="http://schemas.microsoft.com/3dmanufacturing/material/2015/02" ', 1)
def write(name, text):
    with zipfile.ZipFile(work + "/" + name, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("3D/3dmodel.model", text)
write("object.3mf", re.sub(r'<object id="(\d+)"', r'<object id="\1" pid="90" pindex="0"', head, count=1))
count = [0]
def tri(m):
    count[0] += 1
    return m.group(0)[:-2] + ' p1="%d"/>' % (count[0] % 2)
write("triangles.3mf", re.sub(r'<triangle [^>]*/>', tri, head))
PY
fi
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
run() {  # file, options...
  local file=$1; shift
  "$thumb" "$@" "$work/$file" "$work/out.png" 256
  for _ in $(seq "$rounds"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$thumb" "$@" "$work/$file" "$work/out.png" 256
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
  done | median
}
printf '%-16s %10s %10s\n' "file" "colour s" "--grey s"
for f in grey.3mf object.3mf triangles.3mf; do
  printf '%-16s %10s %10s\n' "$f" "$(run "$f")" "$(run "$f" --grey)"
done
