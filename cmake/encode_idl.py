"""Converts a UTF-8 IDL file to code page 932, in which type libraries store their help strings.

widl reads a 0x5C byte inside a two-byte character as a backslash, so that byte is doubled.
"""

import sys
from pathlib import Path


def encode(character):
    encoded = character.encode("cp932")
    return encoded if character.isascii() else encoded.replace(b"\\", b"\\\\")


source, target = map(Path, sys.argv[1:])
target.write_bytes(b"".join(map(encode, source.read_text(encoding="utf-8"))))
