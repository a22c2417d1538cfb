#!/usr/bin/env python3
# Writes the seeds of morvik_fuzz_send: a canal byte (bit 6: made by the
# calls, then an option byte follows; bit 7 with it: by the listen task),
# then steps [step u8][length u16 LE][bytes]. Steps: 1 video request,
# 2 audio request, 3 bitmap, 4 frame acknowledged, 5 control message
# acknowledged, 6 reset acknowledged, 7 frames put, 8 time then a pass,
# 9 session/canal behaviour, 10 server clean, 11 many passes, 12 control
# message with a completion callback, 13 the peer's login or control
# message, 14 what the callbacks do, 15 read-outs, 16 listen pass, 17 stop.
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


def react(action, arg, count):
    return st(14, bytes([action, arg, count]))


def ioctrl_cb(canal_pick, io_type, size):
    return st(12, bytes([canal_pick, io_type]) + struct.pack("<H", size))


def peer_ioctrl(io_type, data=b""):
    return st(13, bytes([0]) + struct.pack("<II", 1, io_type) + data)


def peer_login(opts):
    return st(13, bytes([1, opts]))


# Option bytes of a canal made by the calls: resend, a timeout of 5 s, the
# peer at this library's version with an account the listen check takes.
CALLS = 0x40
LISTEN = 0x80
OPTS = 0x01 | (2 << 1) | 0x10 | (7 << 5)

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
    # A channel made for sending, its task in the table: frames, a control
    # message with its callback acknowledged, read-outs, the owner's stop.
    "channel_for_send": bytes([CALLS | 0x02, OPTS]) + put(0x1B, 3000) + passes(5) +
    ioctrl_cb(0, 1, 40) + passes(2) + st(5) + passes(2) + ioctrl_cb(2, 1, 2000) +
    st(15, bytes([0])) + st(15, bytes([5])) + video_request(1, (0, 1)) + passes(30) + st(17, bytes([1])),
    # Not logged in: the login wait of 1 s runs out, then the peer logs in.
    "login_later": bytes([CALLS | 0x06, OPTS & ~0x06 | (1 << 1)]) + passes(64) + passes(64) +
    peer_login(OPTS) + put(0x08, 1000) + passes(5),
    # The listen task's canal; then hostile device reports and accepts.
    "listen_canal": bytes([CALLS | LISTEN | 0x02, OPTS]) + put(0x08, 2000) + passes(3) +
    st(16, bytes([4, 1, 1, 0, 0, 0, 0x80])) + st(16, bytes([5, 3, 1, 3, 0, 2, 0, 200])) +
    st(16, bytes([4, 0, 1, 0, 0, 3, 0, 0xFF])) + passes(3),
    # Task creation refused once, on either road.
    "task_refused": bytes([CALLS | 0x02, OPTS | 0x08]) + put(0x08, 1000) + passes(3),
    "listen_task_refused": bytes([CALLS | LISTEN | 0x02, OPTS | 0x08]) + put(0x08, 1000) + passes(3),
    # The callbacks of a pass clean the server, queue control messages with
    # callbacks, read out, and at last stop the canal.
    "callbacks_call_back": bytes([CALLS | 0x02, OPTS]) + react(0, 0x30, 3) + put(0x08, 2000) +
    passes(3) + st(6, bytes([0, 0]) + bytes(8)) + react(1, 8, 4) + passes(3) + st(5) + passes(2) +
    st(5) + react(2, 0, 2) + peer_ioctrl(0x1234, b"xyz") + passes(2) + react(6, 0, 1) +
    peer_ioctrl(0x99) + passes(2),
    # The canal released from the first status its task reports; one stopped
    # and accepted again, stopped from the report of its new canal.
    "released_from_status": bytes([CALLS | 0x02, OPTS]) + react(7, 0, 1) + passes(3),
    "stopped_from_listen_status": bytes([CALLS | LISTEN | 0x02, OPTS | 0x04]) +
    st(17, bytes([0])) + react(6, 0, 1) + st(16, bytes([4, 0, 1, 0, 0, 0, 0, 2])) + passes(3),
    # Forced out (reported after three passes), or its session closed.
    "forced_exit": bytes([CALLS | 0x02, OPTS]) + put(0x08, 1000) + passes(2) + st(17, bytes([3])) +
    passes(5),
    "session_closed": bytes([0x02]) + put(0x08, 1000) + passes(2) + st(17, bytes([4])) + passes(3),
    # Adaptive sending on a small resend buffer that is never acknowledged:
    # the level climbs a second at a time until it asks for a clean.
    "dasa_clean": bytes([0x02]) + behave(0, 0, 0x23, bytes([2, 50, 5, 3, 50, 0])) +
    b"".join(put(0x08, 40000) + later(1) + later(999) for _ in range(8)) + passes(3),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "send-corpus")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
