#!/usr/bin/env python3
"""Damaged transport streams, made from the identification fixtures, that
seed the check's fuzz target: each one holds a kind of damage the check must
answer without a crash. Deterministic: rerunning writes the same bytes."""
import os

here = os.path.dirname(os.path.abspath(__file__))
src = open(os.path.join(here, "..", "identify", "ts_m2v_mp2.ts"), "rb").read()
packets = [bytearray(src[i:i + 188]) for i in range(0, len(src), 188)]


def pid(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def write(name, ps):
    with open(os.path.join(here, name), "wb") as f:
        f.write(b"".join(bytes(p) for p in ps))


# Every video packet twice, one of them three times.
dup = []
for i, p in enumerate(packets):
    dup.append(p)
    if pid(p) == 0x100:
        dup.append(bytearray(p))
        if i == 40:
            dup.append(bytearray(p))
write("duplicates.ts", dup)

# Cut inside a packet, and one bit flipped in every 37th byte.
write("cut_and_flipped.ts", packets[:100])
data = bytearray(b"".join(bytes(p) for p in packets[:100]))
for i in range(5, len(data), 37):
    data[i] ^= 1 << (i % 8)
with open(os.path.join(here, "cut_and_flipped.ts"), "wb") as f:
    f.write(bytes(data[:-61]))

# PES headers whose flags promise a PTS and DTS the header length does not hold.
short = [bytearray(p) for p in packets]
for p in short:
    if pid(p) in (0x100, 0x101) and p[1] & 0x40:
        h = 5 + p[4] if p[3] & 0x20 else 4
        p[h + 7] |= 0xC0
        p[h + 8] = 0
write("short_pes_header.ts", short)

# Five sync bytes lost in a row, and scrambled packets without a CAT.
lost = [bytearray(p) for p in packets]
for p in lost[20:25]:
    p[0] = 0x46
for p in lost[50:]:
    if pid(p) == 0x101:
        p[3] |= 0x80
write("sync_loss_scrambled.ts", lost)
