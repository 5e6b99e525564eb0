#!/usr/bin/env python3
"""Writes the seed corpora of the decoder fuzz targets into fuzz/corpus/<target>/.

Each seed is the 4-byte harness header (see FuzzHarness.h) followed by what a server would send for
the rectangle: well-formed examples of every subencoding, so the fuzzer starts from deep paths.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

DEPTH24, DEPTH16, DEPTH8 = 0, 1, 2
BYTE_BY_BYTE = 4


def header(depth, width, height, x=0, y=0, variant=0, flags=0):
    return bytes([depth | flags | variant << 3, width, height, x | y << 3])


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def pixel(depth, r, g, b):
    """A pixel of the engine's format for the depth, from 8-bit components."""
    if depth == DEPTH16:
        return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    if depth == DEPTH8:
        return bytes([(r >> 6) << 4 | (g >> 6) << 2 | b >> 6])
    return bytes([b, g, r, 0])


class Deflater:
    """One stream across payloads, sync-flushed per payload, as servers do."""

    def __init__(self):
        self.stream = zlib.compressobj()

    def payload(self, data):
        return self.stream.compress(data) + self.stream.flush(zlib.Z_SYNC_FLUSH)


def compact(n):
    out = [n & 0x7F]
    if n > 0x7F:
        out[0] |= 0x80
        out.append(n >> 7 & 0x7F)
        if n > 0x3FFF:
            out[1] |= 0x80
            out.append(n >> 14)
    return bytes(out)


def rre():
    seeds = {}
    for name, depth, variant in (("rre24", DEPTH24, 0), ("corre16", DEPTH16, 1), ("rre8map", DEPTH8, 16)):
        corre = variant & 1
        if corre:
            geometry = lambda x, y, w, h: bytes([x, y, w, h])
        else:
            geometry = lambda x, y, w, h: u16(x) + u16(y) + u16(w) + u16(h)
        body = u32(3) + pixel(depth, 20, 40, 60)
        body += pixel(depth, 255, 0, 0) + geometry(0, 0, 4, 2)
        body += pixel(depth, 0, 255, 0) + geometry(3, 5, 6, 3)
        body += pixel(depth, 0, 0, 255) + geometry(7, 7, 4, 4)  # reaches past the rectangle
        seeds[name] = header(depth, 10, 10, 2, 1, variant) + body + body
    return seeds


def hextile():
    seeds = {}
    sizes = ((16, 16), (4, 16), (16, 4), (4, 4))
    raw = b"".join(bytes([1]) + pixel(DEPTH24, 40 * i, 0, 0) * (w * h) for i, (w, h) in enumerate(sizes))
    seeds["raw-tiles"] = header(DEPTH24, 20, 20) + raw
    for name, depth in (("subrects16", DEPTH16), ("subrects8", DEPTH8)):
        body = bytes([2 | 4 | 8]) + pixel(depth, 50, 50, 50) + pixel(depth, 255, 255, 0)
        body += bytes([2, 0x12, 0x21, 0xFF, 0x00])
        body += bytes([8 | 16, 1]) + pixel(depth, 0, 128, 255) + bytes([0x00, 0xFF])
        body += bytes([8, 1, 0x22, 0x11])
        body += bytes([0])
        seeds[name] = header(depth, 64, 16, flags=BYTE_BY_BYTE if depth == DEPTH8 else 0) + body
    return seeds


def zlib_seeds():
    seeds = {}
    for name, depth in (("halves24", DEPTH24), ("halves16", DEPTH16), ("halves8", DEPTH8)):
        d = Deflater()
        size = {DEPTH24: 4, DEPTH16: 2, DEPTH8: 1}[depth]
        first = d.payload(bytes(range(8 * 4 * size)))
        second = d.payload(bytes(reversed(range(8 * 4 * size))))
        seeds[name] = header(depth, 8, 4) + u32(len(first)) + first + u32(len(second)) + second
    d = Deflater()
    bomb = d.payload(bytes(60000))
    seeds["too-long"] = header(DEPTH24, 4, 4) + u32(len(bomb)) + bomb
    return seeds


def cpixel(r, g, b):
    return bytes([b, g, r])


def zrle():
    seeds = {}
    d = Deflater()
    tiles = b"".join(bytes([1]) + cpixel(10 * i, 20, 30) for i in range(4))
    first = d.payload(tiles)
    second = d.payload(tiles)
    seeds["solid-100x70"] = header(DEPTH24, 100, 70) + u32(len(first)) + first + u32(len(second)) + second
    tile = bytes([0]) + b"".join(cpixel(i, 2 * i, 3 * i) for i in range(12))  # raw 4 x 3
    tile2 = bytes([2]) + cpixel(0, 0, 0) + cpixel(255, 255, 255) + bytes([0xA0, 0x50, 0xF0])
    tile3 = bytes([5]) + b"".join(cpixel(i, i, i) for i in range(5)) + bytes([0x01, 0x23, 0x40, 0x12, 0x34, 0x00])
    tile4 = bytes([128]) + cpixel(9, 9, 9) + bytes([5]) + cpixel(1, 1, 1) + bytes([5])
    tile5 = bytes([131]) + cpixel(1, 0, 0) + cpixel(0, 1, 0) + cpixel(0, 0, 1) + bytes([0, 129, 3, 2, 130, 5])
    tiles = (("raw", tile), ("palette2", tile2), ("palette5", tile3), ("plain-rle", tile4), ("palette-rle", tile5))
    for name, t in tiles:
        p = Deflater().payload(t)
        seeds[name] = header(DEPTH24, 4, 3) + u32(len(p)) + p
    return seeds


def tight():
    seeds = {}
    seeds["fill"] = header(DEPTH24, 8, 8) + bytes([0x80, 1, 2, 3]) + bytes([0x80, 4, 5, 6])
    seeds["fill16"] = header(DEPTH16, 8, 8) + bytes([0x80]) + pixel(DEPTH16, 200, 100, 50)
    seeds["copy-raw"] = header(DEPTH24, 1, 3) + bytes([0x00]) + bytes(range(9))
    d0, d1 = Deflater(), Deflater()
    rgb = bytes(range(4 * 4 * 3))
    p0, p1, fresh = d0.payload(rgb), d1.payload(rgb), Deflater().payload(rgb)
    seeds["copy-streams"] = (header(DEPTH24, 4, 4) + bytes([0x40, 0]) + compact(len(p0)) + p0
                             + bytes([0x10]) + compact(len(p1)) + p1 + bytes([0x0F]) + compact(len(fresh)) + fresh)
    seeds["palette2"] = header(DEPTH24, 9, 2) + bytes([0x40, 1, 1, 1, 2, 3, 250, 251, 252, 0x80, 0x80, 0x7F, 0x00])
    idx = Deflater().payload(bytes([0, 1, 2, 1] * 4))
    seeds["palette3"] = header(DEPTH24, 4, 4) + bytes([0x40, 1, 2]) + bytes(range(9)) + compact(len(idx)) + idx
    grad = Deflater().payload(bytes((i * 7) & 255 for i in range(5 * 4 * 3)))
    seeds["gradient"] = header(DEPTH24, 5, 4) + bytes([0x60, 2]) + compact(len(grad)) + grad
    seeds["jpeg"] = header(DEPTH24, 16, 8) + bytes([0x90]) + compact(len(JPEG_16X8)) + JPEG_16X8
    seeds["jpeg-wrong-size"] = header(DEPTH24, 15, 8) + bytes([0x90]) + compact(len(JPEG_16X8)) + JPEG_16X8
    return seeds


def pseudo():
    seeds = {}
    cursor = b"".join(pixel(DEPTH24, i, 100, 200) for i in range(20)) + bytes([0xFF, 0xC0, 0x80, 0x40])
    seeds["cursor"] = header(DEPTH24, 10, 2, 3, 1, variant=0) + cursor
    seeds["cursor8map"] = header(DEPTH8, 2, 2, variant=16) + bytes([1, 2, 3, 4, 0xC0, 0x40])
    seeds["name"] = header(DEPTH24, 0, 0, variant=1) + u32(6) + "Deské".encode()
    seeds["desktop-size"] = header(DEPTH24, 32, 16, variant=2) + bytes([0])  # a byte so that it is decoded
    screens = u32(7) + u16(0) + u16(0) + u16(640) + u16(480) + u32(0)
    screens += u32(3) + u16(640) + u16(0) + u16(800) + u16(600) + u32(0)
    seeds["extended-desktop-size"] = header(DEPTH24, 90, 60, variant=3) + bytes([2, 0, 0, 0]) + screens
    return seeds


def main():
    for target, seeds in (("rre", rre()), ("hextile", hextile()), ("zlib", zlib_seeds()), ("zrle", zrle()),
                          ("tight", tight()), ("pseudo", pseudo())):
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


# A 16 x 8 JPEG (4:2:0, quality 50) made with libjpeg-turbo: a gradient of red across and green down.
JPEG_16X8 = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d"
    "283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb004301111212181518"
    "2f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363636363636363636363636363"
    "6363636363636363ffc00011080008001003012200021101031101ffc4001f00000105010101010101000000000000000001"
    "02030405060708090a0bffc400b5100002010303020403050504040000017d01020300041105122131410613516107227114"
    "328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a53545556"
    "5758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5"
    "b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc4001f010003"
    "0101010101010101010000000000000102030405060708090a0bffc400b51100020102040403040705040400010277000102"
    "031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a35"
    "363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a92939495"
    "969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9ea"
    "f2f3f4f5f6f7f8f9faffda000c03010002110311003f00a16fa174f92b4edf42e9f2514567571353b9cf97e2eae9a9ffd9"
)

if __name__ == "__main__":
    main()
