#!/usr/bin/env bash
# The Debian package as a user gets it: cpack -G DEB from the build, lintian
# without errors, files below /usr only, then (as root) `apt-get install
# ./orrery-thumbnailer_*.deb`, the GNOME thumbnail factory and the corpus's
# MIME types against the installed /usr files, and `apt-get remove`, after
# which no file of the package is left. The package is removed again on any
# failure or interruption (trap).
# Exits 77 (skipped) without dpkg-deb or lintian, and before installing
# anything when the package (or an unpackaged orrery-thumbnailer) is already
# on the machine, or when it runs neither as root nor with sudo -n.
#   deb_package_test.sh BUILD_DIR CORPUS_DIR CPACK
set -uo pipefail
build="$1"
corpus="$2"
cpack="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
package=orrery-thumbnailer
passed=0
failed=0

skip() {
  echo "SKIP: $1"
  exit 77
}
pass() {
  passed=$((passed + 1))
  echo "PASS: $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL: $1"
}
# Whether dpkg knows the package in any state but "not-installed".
on_machine() {
  local status
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" || return 1
  [ -n "$status" ] && [[ "$status" != *" not-installed" ]]
}
summary() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
command -v dpkg-deb >/dev/null || skip "no dpkg-deb"
command -v lintian >/dev/null || skip "no lintian (Debian: lintian)"

work="$(mktemp -d)"
installed=0
sudo=()
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 remove -y -qq \
      "$package" >/dev/null 2>&1 || "${sudo[@]}" dpkg --remove "$package" >/dev/null 2>&1
  fi
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the package -------------------------------------------------------------
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  tail -30 "$work/cpack.log"
  fail "cpack -G DEB"
  summary
  exit 1
fi
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$work/out/${package}_${version}_$(dpkg --print-architecture).deb"
if [ -f "$deb" ]; then pass "$(basename "$deb")"; else
  ls "$work/out"
  fail "no $(basename "$deb")"
  summary
  exit 1
fi

files="$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort)"
expected="/usr/bin/facetshot
/usr/bin/orrery-thumbnailer
/usr/bin/packshot
/usr/bin/vertexshot
/usr/share/doc/$package/changelog.gz
/usr/share/doc/$package/copyright
/usr/share/mime/packages/orrery-gcode.xml
/usr/share/thumbnailers/orrery.thumbnailer"
if [ "$files" == "$expected" ]; then
  pass "the programs in /usr/bin, the entry in /usr/share/thumbnailers, the G-code MIME package"
else
  fail "package files:"$'\n'"$files"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/thumbnailers/orrery.thumbnailer >"$work/entry"
if grep -qx "Exec=/usr/bin/orrery-thumbnailer %i %o %s" "$work/entry" &&
  grep -qx "TryExec=/usr/bin/orrery-thumbnailer" "$work/entry"; then
  pass "the entry names /usr/bin/orrery-thumbnailer"
else
  cat "$work/entry"
  fail "the entry does not name /usr/bin/orrery-thumbnailer"
fi
depends="$(dpkg-deb -f "$deb" Depends)"
if [[ "$depends" == *"libc6"* && "$depends" == *"zlib1g"* ]]; then
  pass "Depends from dpkg-shlibdeps: $depends"
else
  fail "Depends: $depends"
fi
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
status=$?
if [ "$status" -eq 0 ] && ! grep -q '^E: ' "$work/lintian.log"; then
  pass "lintian: no error ($(grep -c '^W: ' "$work/lintian.log") warnings)"
else
  cat "$work/lintian.log"
  fail "lintian"
fi

# --- installed with apt-get, then removed ----------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || {
    summary || exit 1
    skip "installing the package needs root or sudo without a password"
  }
  sudo=(sudo -n)
fi
if on_machine; then
  summary || exit 1
  skip "$package is installed on this machine already: left alone"
fi
for f in $files; do
  if [ -e "$f" ]; then
    summary || exit 1
    skip "$f exists already: left alone"
  fi
done

installed=1
if DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
  --no-install-recommends "$deb" >"$work/apt.log" 2>&1; then
  pass "apt-get install ./$(basename "$deb")"
else
  cat "$work/apt.log"
  fail "apt-get install"
  summary
  exit 1
fi
missing=""
for f in $files; do [ -f "$f" ] || missing="$missing $f"; done
if [ -z "$missing" ]; then pass "every file in place"; else fail "missing:$missing"; fi

bash "$here/gnome_factory_test.sh" "$build" "$corpus" /usr >"$work/factory.log" 2>&1
status=$?
sed 's/^/  /' "$work/factory.log"
if [ "$status" -eq 0 ]; then
  pass "GNOME thumbnail factory over the installed /usr files"
elif [ "$status" -eq 77 ]; then
  echo "(GNOME thumbnail factory skipped)"
else
  fail "GNOME thumbnail factory over the installed /usr files"
fi
/usr/bin/python3 "$here/mime_types.py" /usr/share/thumbnailers/orrery.thumbnailer "$corpus" \
  >"$work/mime.log" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
  pass "every corpus model typed as the installed entry lists: $(tail -2 "$work/mime.log" | head -1)"
elif [ "$status" -eq 77 ]; then
  echo "(MIME check skipped: $(cat "$work/mime.log"))"
else
  grep -v '^ok' "$work/mime.log"
  fail "MIME types of the corpus"
fi

# The G-code files: .gcode by the system's own type, .bgcode and .gco by the
# package's.
gcode_dir="$work/gcode"
mkdir -p "$gcode_dir"
cp "$here"/../data/gcode/* "$gcode_dir"/
cp "$here/../data/gcode/cura_hex.gcode" "$gcode_dir/cura_hex.gco"
if /usr/bin/python3 "$here/mime_types.py" /usr/share/thumbnailers/orrery.thumbnailer "$gcode_dir" \
  >"$work/mime-gcode.log" 2>&1; then
  pass "every G-code file typed as the installed entry lists: $(tail -2 "$work/mime-gcode.log" | head -1)"
elif [ $? -eq 77 ]; then
  echo "(G-code MIME check skipped)"
else
  grep -v '^ok' "$work/mime-gcode.log"
  fail "MIME types of the G-code files"
fi

if DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 remove -y -qq \
  "$package" >"$work/apt.log" 2>&1; then
  installed=0
  pass "apt-get remove $package"
else
  cat "$work/apt.log"
  fail "apt-get remove"
fi
left=""
for f in $files /usr/share/doc/$package; do [ -e "$f" ] && left="$left $f"; done
if [ -z "$left" ] && ! on_machine; then
  pass "nothing of the package left"
else
  fail "left after apt-get remove:$left"
fi
summary
