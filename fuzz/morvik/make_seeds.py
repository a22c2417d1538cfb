#!/usr/bin/env python3
"""Writes the seed corpus: one valid packet per opcode, framed for the
receive target as [target u8][length u16 LE][packet]."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
os.makedirs(out, exist_ok=True)

CAP = struct.pack("<5I", 4, 0x001F07FB, 0, 0, 0x00030000)


def head(t, op, frm=0, size=0, pos=0, info=0, data=0, st=0, serial=0, ver=8):
    return struct.pack("<BBHIIHHHHI", t, op, ver, frm, size, pos, info, data, st, serial)


def pkt(t, op, payload=b"", **kw):
    kw.setdefault("data", len(payload))
    return head(t, op, **kw) + payload


def field(s, n):
    return s.encode().ljust(n, b"\0")


def frame(target, p):
    return struct.pack("<BH", target, len(p)) + p


login16 = field("admin", 16) + field("pw", 16) + b"\x01\0\0\0" + CAP
login257 = field("admin", 257) + field("pw", 257) + b"\x01\0\0\0" + CAP
resp = bytes([0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0])
audio = bytes(range(16)) + bytes(100)
# Statistics blocks: a whole version-3 server ring for a client, and a
# version-2 client ring with 100-byte records for a server.
stats3 = struct.pack("<HHII", 10, 3, 3, 60) + b"".join(
    struct.pack("<11I2HI4H", 1000 * i, 1000 * i + 999, 5000, 5200, 0, 300, 800, 900, 0, 0, 4096,
                25, 25, 2, 24, 25, 10, 40) for i in range(10))
stats2 = struct.pack("<HHII", 6, 1, 2, 100) + b"".join(
    struct.pack("<16I", *range(i, i + 16)) + bytes(36) for i in range(6))
seeds = {
    "login16": (3, pkt(0, 0x00, login16, ver=2, serial=5)),
    "login257": (3, pkt(0, 0x00, login257, serial=6)),
    "login_resp": (1, pkt(0, 0x01, resp, frm=7)),
    "login_resp2": (1, pkt(0, 0x14, resp + CAP, frm=7)),
    "audio_request": (2, pkt(0, 0x05, struct.pack("<3I", 1, 2, 3))),
    "audio_request2": (2, pkt(0, 0x16, struct.pack("<I", 9))),
    "video_request": (2, pkt(0, 0x07, struct.pack("<IIHHH", 4, 100, 2, 1, 3))),
    "video_request_all": (2, pkt(0, 0x07, struct.pack("<IIHH", 4, 100, 0, 0))),
    "video_complete": (2, pkt(0, 0x08, struct.pack("<II", 4, 100), st=99)),
    "video_bitmap": (2, pkt(0, 0x0B, struct.pack("<II", 4, 0b1011))),
    "inner": (2, pkt(0, 0x10, struct.pack("<III", 0xBB, 1, 30), frm=1)),
    "inner_ack": (0, pkt(0, 0x11, frm=1, serial=3)),
    "reset_buffer": (0, pkt(0, 0x12, struct.pack("<3I", 2, 1, 1))),
    "reset_buffer_ack": (2, pkt(0, 0x13, struct.pack("<5I", 2, 1, 1, 30, 40))),
    "audio_complete": (2, pkt(0, 0x17, struct.pack("<II", 3, 100))),
    "ioctrl_user": (0, pkt(0, 0x70, struct.pack("<I", 0x1FF) + b"hello", frm=1, serial=1)),
    "ioctrl_user_server": (2, pkt(0, 0x70, struct.pack("<I", 0x300) + b"x", frm=1, serial=1)),
    "ioctrl_inner_delay": (2, pkt(0, 0x70, struct.pack("<IH", 0xFF, 20), frm=2)),
    "ioctrl_user_ack": (0, pkt(0, 0x71, frm=1, serial=1)),
    "stats_server_v3": (0, pkt(0, 0x70, struct.pack("<I", 1) + stats3, frm=3, serial=1)),
    "stats_client_v2": (2, pkt(0, 0x70, struct.pack("<I", 2) + stats2, frm=3, serial=1)),
    "video_data": (0, pkt(1, 0x03, bytes(1024), frm=0, size=1500, info=16)),
    "video_data_resend": (0, pkt(1, 0x06, bytes(492), frm=0, size=1500, pos=1, info=16)),
    "audio_data": (0, pkt(1, 0x04, audio, frm=0, size=116, info=16, data=100)),
    "audio_data_resend": (0, pkt(1, 0x05, audio, frm=1, size=116, info=16, data=100)),
    "audio_data2": (0, pkt(1, 0x15, audio, frm=2, size=116, info=16, data=100)),
    "audio_data_resend2": (0, pkt(1, 0x16, audio, frm=3, size=116, info=16, data=100)),
    "video_data_ok": (0, pkt(1, 0x09, struct.pack("<II", 0, 100))),
    "video_data_lost": (0, pkt(1, 0x0A, struct.pack("<I", 0))),
    "audio_data_ok": (0, pkt(1, 0x18, struct.pack("<II", 0, 100))),
    "audio_data_lost": (0, pkt(1, 0x19, struct.pack("<I", 0))),
}
for name, (target, p) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(frame(target, p))
# One input that logs in and then talks, to reach the later states.
with open(os.path.join(out, "session"), "wb") as f:
    f.write(b"".join(frame(t, p) for t, p in seeds.values()))
# The client calls of a receive pass: video and audio frames whose length
# has bit 5 set (a pass runs), the last byte picking the calls: cleans,
# stops, and (0x0C, 0x0E with the high nibble) callbacks calling back.
calls = [0x02, 0x12, 0x04, 0x06, 0x16, 0x08, 0x0A, 0x01, 0x40, 0x81] + \
    [0x0C | (k << 4) for k in range(8)] + [0x0E | 0x90]
with open(os.path.join(out, "client_calls"), "wb") as f:
    for i, api in enumerate(calls):
        video = pkt(1, 0x03, bytes(1024), frm=i, size=1008, info=16) + bytes(23) + bytes([api])
        sound = pkt(1, 0x04, audio, frm=i, size=116, info=16, data=100) + bytes(19) + bytes([api])
        f.write(frame(0, video) + frame(0, sound) + frame(1, video))


def padded(p, length, api):
    """p padded to length bytes, its last byte picking the client calls."""
    return p + bytes(length - len(p) - 1) + bytes([api])


# Large frames made by the target (type bit 2): one that grows the receive
# buffer, one with blocks missing, one above the cap; noise of 32 bytes runs
# a receive pass (bit 5 of its length) after each.
def big(frm, size, drop_every=0, info_size=16):
    info = struct.pack("<HBBIII", 78, 1, 0, 0, 0, 0)
    return frame(4, struct.pack("<IIBH", frm, size, drop_every, info_size) + info)


run_pass = frame(0, bytes(32))
with open(os.path.join(out, "client_big_frames"), "wb") as f:
    f.write(big(0, 300 * 1024) + run_pass + run_pass + big(1, 200 * 1024, 7) + run_pass +
            big(2, 4 * 1024 * 1024 + 100 * 1024) + run_pass + big(3, 1000) + run_pass)
# A frame whose info is larger than the info buffer is skipped.
with open(os.path.join(out, "client_big_info"), "wb") as f:
    f.write(big(0, 1000, 0, 2000) + run_pass + big(1, 1000) + run_pass)


# Time sync (bits 5 and 7 of the length): frames whose stamps keep step,
# then audio 20 s ahead of video, so the sync gives up.
def vframe(frm, stamp, length, api=0):
    info = struct.pack("<HBBIII", 78, 1, 0, 0, 0, stamp)
    return frame(0, padded(pkt(1, 0x03, bytes(1008) + info, frm=frm, size=1008, info=16),
                           length, api))


def aframe(frm, stamp, length, api=0):
    info = struct.pack("<HBBIII", 140, 0, 0, 0, 0, stamp)
    return frame(0, padded(pkt(1, 0x04, info + bytes(100), frm=frm, size=116, info=16, data=100),
                           length, api))


with open(os.path.join(out, "client_time_sync"), "wb") as f:
    f.write(b"".join(vframe(i, 1000 + 40 * i, 1184) + aframe(i, 1000 + 40 * i, 416)
                     for i in range(6)) +
            vframe(6, 1240, 1184) + aframe(6, 21240, 416) + vframe(7, 1280, 1184))
# Slow callbacks: 30 and 70 ms (call 6 from the callbacks, bit 3 longer).
with open(os.path.join(out, "client_slow_callbacks"), "wb") as f:
    f.write(vframe(0, 0, 1072, 0x0C | (6 << 4)) + vframe(1, 40, 1072, 0x0C | (6 << 4) | 0x80) +
            aframe(0, 0, 160, 0x0E | (6 << 4)))
# A login refused (result 3) or answered, then passes of the pending login.
with open(os.path.join(out, "client_login_refused"), "wb") as f:
    refused = bytes([3]) + resp[1:]
    f.write(frame(1, bytes(32)) + frame(1, pkt(0, 0x01, refused, frm=7)) + frame(1, bytes(32)) +
            frame(1, bytes(32)))
