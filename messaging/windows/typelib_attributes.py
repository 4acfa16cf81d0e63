#!/usr/bin/env python3
"""Gives the dispinterfaces of a compiled type library (MSFT format) the
attributes widl refuses to write for them.

    typelib_attributes.py TLB IDL

The events' dispinterface is "hidden, nonextensible", version 1.0; widl
refuses nonextensible and version on a dispinterface, so the IDL for widl
leaves them out and this sets them on every dispinterface the IDL defines
(TYPEFLAG_FNONEXTENSIBLE, version 1.0). Fails, changing nothing, when the
file is not a type library or lacks one of them.
"""
import re
import struct
import sys
import uuid

HEADER_SIZE = 0x54
HELP_DLL_FLAG = 0x100
SEGMENTS = 15
TYPEINFO_SEGMENT, GUID_SEGMENT = 0, 5
POS_GUID, FLAGS, VERSION = 0x2C, 0x30, 0x38


NONEXTENSIBLE = 0x80
VERSION_1_0 = 1  # major | minor << 16

DISPINTERFACE = re.compile(r"\[uuid\(([0-9A-Fa-f-]{36})\)[^\]]*\]\s*dispinterface\s+\w+\s*\{")


def main(path, idl):
    wanted = {uuid.UUID(g).bytes_le for g in DISPINTERFACE.findall(open(idl).read())}
    data = bytearray(open(path, "rb").read())
    if data[:4] != b"MSFT":
        sys.exit(f"{path}: not a type library")
    var_flags, count = struct.unpack_from("<i", data, 0x14)[0], struct.unpack_from("<i", data, 0x20)[0]
    at = HEADER_SIZE + (4 if var_flags & HELP_DLL_FLAG else 0)
    offsets = struct.unpack_from(f"<{count}i", data, at)
    at += 4 * count
    segments = [struct.unpack_from("<4i", data, at + 16 * i) for i in range(SEGMENTS)]
    typeinfos, guids = segments[TYPEINFO_SEGMENT][0], segments[GUID_SEGMENT][0]
    done = set()
    for offset in offsets:
        base = typeinfos + offset
        pos_guid = struct.unpack_from("<i", data, base + POS_GUID)[0]
        guid = bytes(data[guids + pos_guid:guids + pos_guid + 16]) if pos_guid >= 0 else b""
        if guid not in wanted:
            continue
        flags = struct.unpack_from("<i", data, base + FLAGS)[0]
        struct.pack_into("<i", data, base + FLAGS, flags | NONEXTENSIBLE)
        struct.pack_into("<i", data, base + VERSION, VERSION_1_0)
        done.add(guid)
    if not wanted or done != wanted:
        sys.exit(f"{path}: not every dispinterface of {idl} found")
    open(path, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
