"""Rewrites a type library so that its classes take their interfaces from another library.

widl writes a local copy of every interface that a coclass names, even when that interface comes
from a library that the IDL imports. The copy carries the interface's own identifier, so
registering the library would claim the interface. This script reads widl's output, keeps the
library and its coclasses, and refers to each interface through an import of the library that
defines it, as a type library made by hand would. The result is written anew in the MSFT format:

    header, offsets of the type infos, directory of 15 segments, the segments, member data

Usage: import_interfaces.py INPUT IMPORTED OUTPUT
"""

import struct
import sys
import uuid
from pathlib import Path

HEADER = struct.Struct("<21i")
SEGMENTS = 15
TYPEINFO_SIZE = 100
TKIND_COCLASS = 5
HELPDLL_FLAG = 0x100
IMPINFO_OFFSET_IS_GUID = 0x10000
GUID_HASH_SIZE = 0x80
NAME_HASH_SIZE = 0x200
# Segment numbers.
TYPEINFOS, IMPINFOS, IMPFILES, REFS, GUID_HASH, GUIDS, NAME_HASH, NAMES, STRINGS = range(9)
TYPEDESCS, ARRAYDESCS, CUSTOM_DATA, CUSTOM_GUIDS = range(9, 13)
# Fields of the header, as indices into HEADER.
H_GUID, H_LCID2, H_VARFLAGS, H_VERSION, H_COUNT = 2, 4, 5, 6, 8
H_HELPSTRING, H_NAME_COUNT, H_NAME_CHARS, H_NAME, H_HELPFILE, H_CUSTOM = 9, 12, 13, 14, 15, 16
H_DISPATCH, H_IMPINFO_COUNT = 19, 20
# Fields of a type info, as indices of its 25 integers.
T_KIND, T_MEMBERS, T_ELEMENTS, T_GUID, T_NAME, T_DOC, T_CUSTOM, T_IMPL, T_DATATYPE1 = (
    0, 1, 6, 11, 13, 15, 18, 19, 21)


def fail(message):
    sys.exit(f"import_interfaces: {message}")


class Library:
    """The parts of an MSFT file that this rewrite reads."""

    def __init__(self, path):
        self.data = Path(path).read_bytes()
        if self.data[:4] != b"MSFT":
            fail(f"{path} is not an MSFT type library")
        self.header = list(HEADER.unpack_from(self.data, 0))
        offset = HEADER.size + (4 if self.header[H_VARFLAGS] & HELPDLL_FLAG else 0)
        count = self.header[H_COUNT]
        self.typeinfo_offsets = struct.unpack_from(f"<{count}i", self.data, offset)
        offset += 4 * count
        self.segments = [struct.unpack_from("<2i", self.data, offset + 16 * i)
                         for i in range(SEGMENTS)]

    def segment(self, number):
        offset, length = self.segments[number]
        return self.data[offset:offset + length] if offset >= 0 else b""

    def int(self, number, offset):
        return struct.unpack_from("<i", self.data, self.segments[number][0] + offset)[0]

    def typeinfo(self, index):
        start = self.segments[TYPEINFOS][0] + self.typeinfo_offsets[index]
        return list(struct.unpack_from("<25i", self.data, start))

    def guid(self, offset):
        if not 0 <= offset <= self.segments[GUIDS][1] - 16:
            fail(f"a GUID offset of {offset} lies outside the GUID table")
        start = self.segments[GUIDS][0] + offset
        return self.data[start:start + 16]

    def name_entry(self, offset):
        """The word of length, flags and hash, and the name itself."""
        start = self.segments[NAMES][0] + offset
        word = struct.unpack_from("<i", self.data, start + 8)[0]
        return word, self.data[start + 12:start + 12 + (word & 0xFF)]

    def string(self, offset):
        start = self.segments[STRINGS][0] + offset
        length = struct.unpack_from("<H", self.data, start)[0]
        return self.data[start + 2:start + 2 + length]

    def kinds_by_guid(self):
        """The kinds of the type infos that have an identifier, which a reference can name."""
        return {self.guid(info[T_GUID]): info[T_KIND] & 0xF
                for info in map(self.typeinfo, range(self.header[H_COUNT])) if info[T_GUID] != -1}


def padded(data):
    return data + b"W" * (-len(data) % 4)


class Writer:
    """Builds the tables of the new library."""

    def __init__(self):
        self.guids = bytearray()
        self.guid_hash = [-1] * (GUID_HASH_SIZE // 4)
        self.names = bytearray()
        self.name_hash = [-1] * (NAME_HASH_SIZE // 4)
        self.name_chars = 0
        self.strings = bytearray()
        self.impinfos = bytearray()
        self.impfiles = bytearray()
        self.refs = bytearray()

    def add_guid(self, guid, hreftype):
        offset = len(self.guids)
        bucket = 0
        for (half,) in struct.iter_unpack("<H", guid):
            bucket ^= half
        bucket &= len(self.guid_hash) - 1
        self.guids += guid + struct.pack("<2i", hreftype, self.guid_hash[bucket])
        self.guid_hash[bucket] = offset
        return offset

    def add_name(self, word, name, hreftype):
        offset = len(self.names)
        bucket = (word >> 16) & (len(self.name_hash) - 1)
        self.names += struct.pack("<3i", hreftype, self.name_hash[bucket], word) + padded(name)
        self.name_hash[bucket] = offset
        self.name_chars += len(name)
        return offset

    def add_string(self, text):
        offset = len(self.strings)
        self.strings += padded(struct.pack("<H", len(text)) + text)
        return offset

    def add_ref(self, reftype, flags):
        offset = len(self.refs)
        self.refs += struct.pack("<4i", reftype, flags, -1, -1)
        return offset


def rewrite(source, imported, imported_name):
    kinds = imported.kinds_by_guid()
    count = source.header[H_COUNT]
    infos = [source.typeinfo(index) for index in range(count)]
    # A coclass without one would have no CLSID, an interface copy none to import it by.
    for info in infos:
        if info[T_GUID] == -1:
            word, name = source.name_entry(info[T_NAME])
            fail(f"{name.decode('ascii', 'replace')} has no uuid")
    if source.header[H_GUID] == -1:
        fail("the library has no uuid")
    classes = [info for info in infos if info[T_KIND] & 0xF == TKIND_COCLASS]
    copies = {source.typeinfo_offsets[index]: source.guid(info[T_GUID])
              for index, info in enumerate(infos) if info[T_KIND] & 0xF != TKIND_COCLASS}
    for guid in copies.values():
        if guid not in kinds:
            fail(f"interface {uuid.UUID(bytes_le=guid)} is not in {imported_name}")
    if source.header[H_HELPFILE] != -1 or source.header[H_VARFLAGS] & HELPDLL_FLAG:
        fail("help files are not carried over")

    out = Writer()
    header = list(source.header)
    # The library's own identifier, then the identifiers of its custom data, in their order.
    guid_offsets = {source.header[H_GUID]: out.add_guid(source.guid(source.header[H_GUID]), -2)}
    header[H_GUID] = guid_offsets[source.header[H_GUID]]
    custom_guids = bytearray(source.segment(CUSTOM_GUIDS))
    for entry in range(0, len(custom_guids), 12):
        old = struct.unpack_from("<i", custom_guids, entry)[0]
        if old not in guid_offsets:
            guid_offsets[old] = out.add_guid(source.guid(old), -1)
        struct.pack_into("<i", custom_guids, entry, guid_offsets[old])

    word, name = source.name_entry(source.header[H_NAME])
    header[H_NAME] = out.add_name(word, name, -1)
    if source.header[H_HELPSTRING] != -1:
        header[H_HELPSTRING] = out.add_string(source.string(source.header[H_HELPSTRING]))

    # The imported library: its identifier, version and locale as it states them.
    library_guid = imported.guid(imported.header[H_GUID])
    file_guid = out.add_guid(library_guid, 2)
    file_name = imported_name.encode("ascii")
    out.impfiles += padded(struct.pack("<3iH", file_guid, imported.header[H_LCID2],
                                       imported.header[H_VERSION], len(file_name) << 2 | 1)
                           + file_name)
    imports = {}

    def imported_reference(guid):
        if guid not in imports:
            offset = len(out.impinfos)
            # The low word numbers the imports in their order.
            flags = kinds[guid] << 24 | IMPINFO_OFFSET_IS_GUID | offset // 12
            out.impinfos += struct.pack("<3i", flags, 0, out.add_guid(guid, offset | 1))
            imports[guid] = offset | 1
        return imports[guid]

    typeinfos = bytearray()
    for index, info in enumerate(classes):
        if info[T_CUSTOM] != -1 or info[T_ELEMENTS] != 0:
            fail("a coclass with custom data or members is not carried over")
        offset = len(typeinfos)
        info[T_KIND] = (info[T_KIND] & 0xFFFF) | index << 16
        info[T_GUID] = out.add_guid(source.guid(info[T_GUID]), offset)
        word, name = source.name_entry(info[T_NAME])
        info[T_NAME] = out.add_name(word, name, offset)
        if info[T_DOC] != -1:
            info[T_DOC] = out.add_string(source.string(info[T_DOC]))
        # The implemented interfaces, in their order.
        first = -1
        previous = None
        ref = info[T_DATATYPE1]
        for _ in range(info[T_IMPL] & 0xFFFF):
            reftype, flags, custom, following = struct.unpack_from(
                "<4i", source.data, source.segments[REFS][0] + ref)
            if reftype not in copies or custom != -1:
                fail("a coclass names an interface that is not a local copy")
            new = out.add_ref(imported_reference(copies[reftype]), flags)
            if previous is None:
                first = new
            else:
                struct.pack_into("<i", out.refs, previous + 12, new)
            previous = new
            ref = following
        info[T_DATATYPE1] = first
        typeinfos += struct.pack("<25i", *info)

    header[H_COUNT] = len(classes)
    header[H_NAME_COUNT] = len(classes) + 1
    header[H_NAME_CHARS] = out.name_chars
    header[H_DISPATCH] = -1
    header[H_IMPINFO_COUNT] = len(out.impinfos) // 12

    segments = [bytes(typeinfos), bytes(out.impinfos), bytes(out.impfiles), bytes(out.refs),
                struct.pack(f"<{len(out.guid_hash)}i", *out.guid_hash), bytes(out.guids),
                struct.pack(f"<{len(out.name_hash)}i", *out.name_hash), bytes(out.names),
                bytes(out.strings), b"", b"", source.segment(CUSTOM_DATA), bytes(custom_guids),
                b"", b""]
    # widl's order of the segments in the file.
    order = [TYPEINFOS, GUID_HASH, GUIDS, REFS, IMPINFOS, IMPFILES, NAME_HASH, NAMES, STRINGS,
             TYPEDESCS, ARRAYDESCS, CUSTOM_DATA, CUSTOM_GUIDS, 13, 14]
    position = HEADER.size + 4 * len(classes) + 16 * SEGMENTS
    directory = [None] * SEGMENTS
    for number in order:
        data = segments[number]
        directory[number] = (position if data else -1, len(data))
        position += len(data)
    # No coclass has members: each member block is the empty one, a length of 0.
    members = position
    typeinfos = bytearray(segments[TYPEINFOS])
    for offset in range(0, len(typeinfos), TYPEINFO_SIZE):
        struct.pack_into("<i", typeinfos, offset + 4 * T_MEMBERS, members)
    segments[TYPEINFOS] = bytes(typeinfos)

    result = bytearray(HEADER.pack(*header))
    result += struct.pack(f"<{len(classes)}i", *range(0, len(typeinfos), TYPEINFO_SIZE))
    for number, (offset, length) in enumerate(directory):
        result += struct.pack("<4i", offset, length, -1, 0x0F)
    for number in order:
        result += segments[number]
    result += struct.pack("<i", 0)
    return bytes(result)


def main():
    source, imported, target = map(Path, sys.argv[1:])
    target.write_bytes(rewrite(Library(source), Library(imported), imported.name))


if __name__ == "__main__":
    main()
