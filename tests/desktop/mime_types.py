#!/usr/bin/python3
# Every model of the corpus gets, from the desktop's own type detection
# (GIO, as GNOME Files and Thunar ask it: name and content), a MIME type that
# the .thumbnailer entry lists; otherwise the file manager never asks the
# thumbnailer. Prints the table of files and types.
#   mime_types.py THUMBNAILER_ENTRY CORPUS_DIR
# Exits 77 (skipped) without GIO for python3.
import os
import sys

try:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio
except (ImportError, ValueError):
    print("SKIP: no GIO for this python3 (Debian: python3-gi)")
    sys.exit(77)

EXTENSIONS = (".stl", ".3mf", ".obj", ".gcode", ".gco", ".bgcode")


def listed_types(entry):
    with open(entry, encoding="utf-8") as f:
        for line in f:
            if line.startswith("MimeType="):
                return {t for t in line.strip()[len("MimeType="):].split(";") if t}
    return set()


def main():
    listed = listed_types(sys.argv[1])
    if not listed:
        print(f"FAIL: no MimeType= line in {sys.argv[1]}")
        return 1
    models = []
    for folder, _, names in os.walk(sys.argv[2]):
        models += [os.path.join(folder, n) for n in names if n.lower().endswith(EXTENSIONS)]
    failures = 0
    counts = {}
    for path in sorted(models):
        info = Gio.File.new_for_path(path).query_info("standard::content-type",
                                                      Gio.FileQueryInfoFlags.NONE, None)
        kind = info.get_content_type()
        counts[kind] = counts.get(kind, 0) + 1
        ok = kind in listed
        failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {kind:32} {os.path.relpath(path, sys.argv[2])}")
    print("types: " + ", ".join(f"{k} {n}" for k, n in sorted(counts.items())))
    if not models:
        print("FAIL: no STL, 3MF, OBJ or G-code file in the folder")
        return 1
    print(f"mime: {len(models) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
