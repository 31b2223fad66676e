"""Checks the build's rewrite of a type library whose classes import their interfaces.

    import_interfaces_test.py QUILLBOX_TLB WIDL [WIDL_ARGUMENTS...]

Compiles small libraries with widl as the build does, rewrites them with cmake/import_interfaces.py
and reads the result back: the library's identifier where the header says, one numbered import for
each interface, and no library at all for a type info without an identifier. Ends with 1 on the
first failure.
"""
import struct
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

root = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "cmake"))
import import_interfaces as tlb  # noqa: E402

IDL = """import "oaidl.idl";
import "quillbox.idl";
[uuid(5E1F0C4A-2D3B-4C5D-8E9F-A0B1C2D3E4F5), version(1.0)]
library TwoInterfacesLib {
    importlib("stdole2.tlb");
    importlib("Quillbox.tlb");
    [uuid(5E1F0C4A-2D3B-4C5D-8E9F-A0B1C2D3E4F6)]
    coclass Both { [default] interface IPlugin; interface ICompressedFileInfo; }
}
"""
LIBRARY = uuid.UUID("5E1F0C4A-2D3B-4C5D-8E9F-A0B1C2D3E4F5").bytes_le
COCLASS = uuid.UUID("5E1F0C4A-2D3B-4C5D-8E9F-A0B1C2D3E4F6").bytes_le
IPLUGIN = uuid.UUID("02F01A1A-4D1B-436D-842C-B19CA8AAF8D1").bytes_le
ICOMPRESSEDFILEINFO = uuid.UUID("EB924D58-A8DF-40D7-8A68-B27BEF21F1AB").bytes_le

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def rewrite(source, work, name):
    """The script's exit code, its message and the library it wrote."""
    target = work / f"{name}.tlb"
    done = subprocess.run([sys.executable, str(root / "cmake" / "import_interfaces.py"),
                           str(source), quillbox_tlb, str(target)],
                          capture_output=True, text=True)
    return done.returncode, done.stderr, target


def rewritten(source, work, name, what):
    """The library that the rewrite wrote, or None once its failure is noted."""
    code, message, written = rewrite(source, work, name)
    check(code == 0, f"{what} failed: {message}")
    return tlb.Library(written) if code == 0 else None


def typeinfo_start(library, index):
    return library.segments[tlb.TYPEINFOS][0] + library.typeinfo_offsets[index]


def patched(library, path, changes):
    """A copy of the library with 32-bit fields set at these file offsets."""
    data = bytearray(library.data)
    for offset, value in changes:
        struct.pack_into("<i", data, offset, value)
    path.write_bytes(data)
    return path


quillbox_tlb = sys.argv[1]
widl = sys.argv[2:] + ["-I", str(root / "src" / "interfaces"),
                       "-L", str(Path(quillbox_tlb).parent)]
with tempfile.TemporaryDirectory() as folder:
    work = Path(folder)
    (work / "two.idl").write_text(IDL)
    subprocess.run(widl + ["-t", "-o", str(work / "two.widl"), str(work / "two.idl")],
                   check=True, capture_output=True)
    source = tlb.Library(work / "two.widl")
    coclass = next(index for index in range(source.header[tlb.H_COUNT])
                   if source.typeinfo(index)[tlb.T_KIND] & 0xF == tlb.TKIND_COCLASS)

    result = rewritten(work / "two.widl", work, "two", "the rewrite")
    if result is not None:
        check(result.guid(result.header[tlb.H_GUID]) == LIBRARY,
              "the header does not point at the library's identifier")
        check(result.guid(result.typeinfo(0)[tlb.T_GUID]) == COCLASS,
              "the class lost its identifier")
        impinfos = result.segment(tlb.IMPINFOS)
        entries = [struct.unpack_from("<3i", impinfos, offset)
                   for offset in range(0, len(impinfos), 12)]
        check([result.guid(guid) for _, _, guid in entries] == [IPLUGIN, ICOMPRESSEDFILEINFO],
              "the class does not import its two interfaces in their order")
        check([flags & 0xFFFF for flags, _, _ in entries] == [0, 1],
              f"the imports are numbered {[flags & 0xFFFF for flags, _, _ in entries]}")
        check(result.header[tlb.H_IMPINFO_COUNT] == 2, "the header counts the imports otherwise")

    # The same library with its identifier moved behind the class's in the GUID table: the
    # header's offset of it must follow.
    guids = source.segments[tlb.GUIDS][0]
    library_at, class_at = source.header[tlb.H_GUID], source.typeinfo(coclass)[tlb.T_GUID]
    moved = bytearray(source.data)
    moved[guids + library_at:guids + library_at + 16] = source.guid(class_at)
    moved[guids + class_at:guids + class_at + 16] = source.guid(library_at)
    struct.pack_into("<i", moved, 4 * tlb.H_GUID, class_at)
    struct.pack_into("<i", moved, typeinfo_start(source, coclass) + 4 * tlb.T_GUID, library_at)
    (work / "moved.widl").write_bytes(moved)
    result = rewritten(work / "moved.widl", work, "moved", "the rewrite of the moved library")
    if result is not None:
        check(result.guid(result.header[tlb.H_GUID]) == LIBRARY,
              "with the identifier moved, the header does not point at the library's identifier")

    # Without an identifier, of the class or of an interface it names, there is nothing to write.
    for index in range(source.header[tlb.H_COUNT]):
        path = patched(source, work / f"without{index}.widl",
                       [(typeinfo_start(source, index) + 4 * tlb.T_GUID, -1)])
        code, message, written = rewrite(path, work, f"without{index}")
        check(code != 0 and "has no uuid" in message and not written.exists(),
              f"type info {index} without an identifier gave {code}: {message.strip()}")

for failure in failures:
    print(f"import_interfaces: {failure}")
sys.exit(1 if failures else 0)
