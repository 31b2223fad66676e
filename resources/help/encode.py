"""Rewrites UTF-8 files in code page 932, in place."""
import sys

for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as source:
        text = source.read()
    with open(path, "w", encoding="cp932", newline="\r\n") as target:
        target.write(text)
