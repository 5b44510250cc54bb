#!/usr/bin/python3
"""Prints the version resource of Windows programs, one line each:

    FILE  FILEVERSION  PRODUCTVERSION  "ProductVersion string"

The fixed part is found by its signature (0xFEEF04BD), the string by its
UTF-16 key; both come before any compressed payload an installer carries."""
import struct
import sys


def version(path):
    data = open(path, "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    _sig, _struc, fms, fls, pms, pls = struct.unpack_from("<6I", data, at)
    quad = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    key = "ProductVersion\0".encode("utf-16-le")
    k = data.find(key, at)
    text = ""
    if k >= 0:
        i = k + len(key)
        while data[i:i + 2] == b"\0\0":
            i += 2
        end = i
        while data[end:end + 2] != b"\0\0":
            end += 2
        text = data[i:end].decode("utf-16-le")
    return quad(fms, fls), quad(pms, pls), text


def main():
    status = 0
    for path in sys.argv[1:]:
        v = version(path)
        if v is None:
            print(f"{path}: no version resource")
            status = 1
        else:
            print(f'{path} {v[0]} {v[1]} "{v[2]}"')
    return status


if __name__ == "__main__":
    sys.exit(main())
