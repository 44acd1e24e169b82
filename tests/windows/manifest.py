#!/usr/bin/env python3
"""Reads the application manifest back out of a PE file's resources (type
RT_MANIFEST, id 1) and checks that it asks to run as the invoking user,
without elevation and without UI access.

usage: manifest.py EXE
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24


def resource_manifest(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]

    table = optional + optional_size
    for s in range(sections):
        _, size, rva, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * s)
        if rva <= resource_rva < rva + size:
            base = raw + resource_rva - rva
            break
    else:
        raise ValueError("no resource section")

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, base + offset)
        for e in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * e)
            yield name, target

    for type_id, type_dir in entries(0):
        if type_id != RT_MANIFEST:
            continue
        for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
            for _, leaf in entries(name_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                return name_id, data[base + rva - resource_rva:base + rva - resource_rva + size]
    raise ValueError("no RT_MANIFEST resource")


def main():
    with open(sys.argv[1], "rb") as f:
        try:
            name_id, manifest = resource_manifest(f.read())
        except ValueError as e:
            print("FAIL:", e)
            return 1
    print(manifest.decode())
    level = ET.fromstring(manifest).find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    problems = []
    if name_id != 1:
        problems.append(f"manifest is resource {name_id}, not 1")
    if level is None:
        problems.append("no requestedExecutionLevel")
    elif level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
        problems.append(f"requestedExecutionLevel is {level.attrib}")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
