#!/usr/bin/env python3
# Writes the seeds of morvik_fuzz_send: a canal byte, then steps
# [step u8][length u16 LE][bytes]. Steps: 1 video request, 2 audio request,
# 3 bitmap, 4 frame acknowledged, 5 control message acknowledged, 6 reset
# acknowledged, 7 frames put, 8 time then a pass, 9 session/canal behaviour,
# 10 server clean, 11 many passes.
import os
import struct
import sys


def st(kind, body=b""):
    return struct.pack("<BH", kind, len(body)) + body


def put(flags, size):
    return st(7, struct.pack("<BH", flags, size))


def passes(n):
    return st(11, bytes([n]))


def later(ms):
    return st(8, struct.pack("<H", ms))


def video_request(back, positions=(), time=0):
    return st(1, bytes([back]) + struct.pack("<H", time) +
              b"".join(struct.pack("<H", p) for p in positions))


def audio_request(v2, backs):
    return st(2, bytes([v2]) + bytes(backs))


def bitmap(back, words, other_serial=0):
    return st(3, bytes([back, other_serial]) +
              b"".join(struct.pack("<I", w) for w in words))


def behave(write_mode, status, mode_byte, extra=b""):
    return st(9, bytes([write_mode, status, mode_byte]) + extra)


seeds = {
    # Key frames of several blocks, then resends of positions, whole frames
    # and blocks that were never there, with time for them to ripen.
    "video_resends": bytes([0x02]) + put(0x0B, 3000) + put(0x01, 2000) + later(5) +
    video_request(1, (0, 1, 2)) + video_request(1) + video_request(0, (5, 900, 65535)) +
    video_request(0x85 - 0x80) + passes(40) + video_request(1, (0, 1)) + passes(40),
    # Resends while the session's queue is full, then fails, then takes again.
    "resend_full_queue": bytes([0x02]) + put(0x0B, 4000) + later(5) +
    video_request(1, (0, 1, 2, 3)) + behave(2, 0, 0) + passes(30) + behave(6, 0, 0) +
    passes(30) + behave(0, 0, 0) + passes(30),
    # Bitmaps dropping queued resends, one of another serial, one long.
    "bitmaps": bytes([0x02]) + put(0x0B, 3000) + video_request(1, (0, 1, 2)) +
    bitmap(1, [0b101]) + bitmap(1, [0], 1) + bitmap(1, [0xFFFFFFFF] * 100) + passes(30),
    # Audio put in both versions of the audio request, acknowledged audio.
    "audio_resends": bytes([0x03 | (2 << 3)]) + put(0x00, 160) + put(0x00, 320) +
    audio_request(0, [1, 2, 0x7F]) + audio_request(1, [1, 0x80 | 0x7F]) + passes(20) +
    st(4, bytes([1, 1]) + bytes(8) + bytes(2)) + passes(5),
    # Frames acknowledged, one far from any sent.
    "frame_acks": bytes([0x02]) + put(0x08, 1500) + put(0x00, 1500) +
    st(4, bytes([0, 1]) + struct.pack("<IH", 77, 12)) +
    st(4, bytes([0, 0xFF, 1, 2, 3, 4]) + bytes(6)) + passes(10),
    # Control messages put and acknowledged, one echo bent.
    "ioctrl_acks": bytes([0x02]) + put(0x10, 100) + passes(2) + st(5) + put(0x10, 900) +
    passes(2) + st(5, bytes([3, 0x40])) + later(1200) + passes(3) + st(5),
    # Server cleans acknowledged, refused and timed out.
    "server_clean": bytes([0x02]) + put(0x08, 2000) + st(10, bytes([0x30])) + passes(3) +
    st(6, bytes([0, 0]) + bytes(8)) + passes(2) + st(10, bytes([0x11])) + passes(3) +
    st(6, bytes([0, 1]) + bytes(8)) + st(10, bytes([0x02])) + later(30000) + passes(3),
    # Every congestion mode, a small resend buffer, DASA on, frames above the
    # caps.
    "modes_and_caps": bytes([0x02]) + b"".join(
        behave(0, 0, 0x30 | m, struct.pack("<H", 64) + bytes([2, 50, 2, 3, 20, 1])) +
        put(0x0E, 20000) + put(0x07, 0xFFFF) + passes(20) for m in range(5)),
    # The session closed by the remote under a pass, and a canal not logged in.
    "session_failure": bytes([0x06]) + put(0x08, 1000) + passes(5) + behave(0, 7, 0) +
    passes(5),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "send-corpus")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
