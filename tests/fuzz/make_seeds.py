#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, cut from recordings the fixture tool made.

make_seeds.py OUT_DIR RECORDING...
Writes OUT_DIR/<target>/<n> for every target: whole recordings for the
recording parsers, the H.264 parameter sets and pictures, the H.263 pictures,
and the local video and progress messages built from them.
"""
import os
import struct
import sys

HEADER = b"AVI0"
ELEMENT = b"\x00\x55\xaa\xff"


def records(data):
    """(kind, stream type, sub-type, payload or codec list) of each record."""
    end = struct.unpack(">I", data[28:32])[0] if len(data) >= 32 else 0
    if end == 0 or end > len(data):
        end = len(data)
    pos = 0
    while pos + 18 <= end:
        marker = data[pos:pos + 4]
        if marker == HEADER:
            length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
            codecs = []
            slot = pos + 32
            while data[slot:slot + 4] == b"CODC":
                codecs.append((data[slot + 4], struct.unpack(">H", data[slot + 5:slot + 7])[0], data[slot + 7]))
                slot += 32
            yield ("header", None, None, codecs)
            pos += 18 + length
        elif marker == ELEMENT:
            kind, size, sub = data[pos + 4], struct.unpack(">I", data[pos + 10:pos + 14])[0], data[pos + 15]
            yield ("element", kind, sub, data[pos + 18:pos + 18 + size])
            pos += 18 + size
        else:
            return


def nal_units(picture):
    """NAL units of an Annex B picture, without start codes."""
    units, i, starts = [], 0, []
    while True:
        j = picture.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(picture)
        units.append(picture[s:e].rstrip(b"\x00"))
    return units


def video_message(code, payload):
    return struct.pack("<IB", len(payload) + 5, code) + payload


def main():
    out, recordings = sys.argv[1], sys.argv[2:]
    seeds = {name: [] for name in ("fuzz_record_walk", "fuzz_info_scan", "fuzz_parse_pass", "fuzz_sps_reader",
                                    "fuzz_nal_units", "fuzz_h263_probe", "fuzz_video_message",
                                    "fuzz_progress_message")}
    for path in recordings:
        data = open(path, "rb").read()
        for name in ("fuzz_record_walk", "fuzz_info_scan", "fuzz_parse_pass"):
            seeds[name].append(data)
        codecs = {}
        messages = b""
        for kind, stype, sub, body in records(data):
            if kind == "header":
                mask, codes = 0, [0, 0, 0]
                for t, codec, s in body:
                    slot = 2 if t == 2 else (s if t == 0 and s in (0, 1) else None)
                    if slot is not None:
                        mask |= 1 << slot
                        codes[slot] = codec
                        codecs[slot] = codec
                messages += struct.pack("<IBH", 13, 4, mask) + b"".join(struct.pack(">H", c) for c in codes)
                continue
            if stype == 1:
                continue
            slot = 2 if stype == 2 else sub
            codec = codecs.get(slot)
            if len(messages) < 4096:
                messages += video_message(slot, body[:600])
            if codec == 54:
                if len(seeds["fuzz_nal_units"]) < 12:
                    seeds["fuzz_nal_units"].append(body)
                for unit in nal_units(body):
                    if unit and unit[0] & 0x1F == 7 and unit not in seeds["fuzz_sps_reader"]:
                        seeds["fuzz_sps_reader"].append(unit)
            elif codec in (52, 53) and len(seeds["fuzz_h263_probe"]) < 12:
                seeds["fuzz_h263_probe"].append(bytes([codec - 52]) + body)
        seeds["fuzz_video_message"].append(bytes([len(seeds["fuzz_video_message"])]) + messages
                                           + struct.pack("<IB", 5, 5))
    progress = b"".join(struct.pack("<Bi", 0, v) for v in range(0, 201, 7))
    progress += struct.pack("<Bi", 1, 65000) + struct.pack("<Bi", 2, 0) + struct.pack("<Bi", 7, -1)
    seeds["fuzz_progress_message"] += [bytes([3]) + progress, bytes([0]) + progress[:13]]
    for name, items in seeds.items():
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        for n, item in enumerate(items):
            with open(os.path.join(folder, "seed%02d" % n), "wb") as f:
                f.write(item)
        print("%s: %d seeds" % (name, len(items)))


if __name__ == "__main__":
    main()
