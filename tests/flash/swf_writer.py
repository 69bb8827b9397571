"""Writes small uncompressed SWF movies for the tests of the Flash road.

The layout follows the public SWF file format: the header ("FWS", version, file length, the stage
rectangle in twips, frame rate in 8.8 fixed point, frame count), then tags, each with a record header
(code << 6 | length, or 0x3F and a 32-bit length), ending with the End tag. Movie frames are lists of
actions; each frame becomes one DoAction tag (the action records, then ActionEndFlag) and a ShowFrame.
A compressed movie ("CWS") keeps the first 8 bytes and packs the rest with zlib.
"""
import struct
import zlib

SET_BACKGROUND_COLOR = 9
DO_ACTION = 12
SHOW_FRAME = 1
END = 0
ACTION_GET_URL = 0x83
ACTION_PUSH = 0x96
ACTION_GET_VARIABLE = 0x1C
ACTION_GET_MEMBER = 0x4E
ACTION_CALL_METHOD = 0x52
ACTION_POP = 0x17


def tag(code, body=b""):
    if len(body) < 0x3F:
        return struct.pack("<H", (code << 6) | len(body)) + body
    return struct.pack("<HI", (code << 6) | 0x3F, len(body)) + body


def rect(x_max, y_max, nbits=16):
    bits = format(nbits, "05b") + "".join(format(v & ((1 << nbits) - 1), "0%db" % nbits)
                                        for v in (0, x_max, 0, y_max))
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def get_url(url, target):
    """ActionGetURL: a URL and a target, each a NUL-terminated string."""
    body = url.encode("utf-8") + b"\0" + target.encode("utf-8") + b"\0"
    return struct.pack("<BH", ACTION_GET_URL, len(body)) + body


def fs_command(command, args=""):
    """A Flash command: getURL("FSCommand:" + command, args)."""
    return get_url("FSCommand:" + command, args)


def push(*values):
    """ActionPush: integers as type 7 (32-bit), anything else as a type 0 string."""
    body = b""
    for v in values:
        body += b"\x07" + struct.pack("<i", v) if isinstance(v, int) else b"\x00" + v.encode("utf-8") + b"\0"
    return struct.pack("<BH", ACTION_PUSH, len(body)) + body


def external_call(name, *args):
    """flash.external.ExternalInterface.call(name, *args), its result dropped: the arguments (the
    last pushed first), their count, the object, the method name, ActionCallMethod, ActionPop."""
    return (push(*reversed((name,) + args)) + push(len(args) + 1, "flash") + bytes([ACTION_GET_VARIABLE])
            + push("external") + bytes([ACTION_GET_MEMBER]) + push("ExternalInterface")
            + bytes([ACTION_GET_MEMBER]) + push("call") + bytes([ACTION_CALL_METHOD, ACTION_POP]))


def compressed(data):
    """The movie as "CWS": the same version and (unpacked) length, the rest packed by zlib."""
    assert data[:3] == b"FWS"
    return b"CWS" + data[3:8] + zlib.compress(data[8:])


def movie(frames, version=6, width=320, height=240, fps=12, background=(0x20, 0x40, 0x80)):
    """frames: one list of action records per frame (an empty list gives a frame without actions)."""
    tags = tag(SET_BACKGROUND_COLOR, bytes(background))
    for actions in frames:
        if actions:
            tags += tag(DO_ACTION, b"".join(actions) + b"\0")
        tags += tag(SHOW_FRAME)
    tags += tag(END)
    body = rect(width * 20, height * 20) + struct.pack("<HH", fps << 8, len(frames)) + tags
    return b"FWS" + bytes([version]) + struct.pack("<I", 8 + len(body)) + body


def parse(data):
    """The header fields and the tags (code, body) of an uncompressed movie, for checks."""
    assert data[:3] == b"FWS", "not an uncompressed SWF"
    version, length = data[3], struct.unpack_from("<I", data, 4)[0]
    nbits = data[8] >> 3
    rect_bytes = (5 + 4 * nbits + 7) // 8
    pos = 8 + rect_bytes
    rate, count = struct.unpack_from("<HH", data, pos)
    pos += 4
    tags = []
    while pos < len(data):
        word = struct.unpack_from("<H", data, pos)[0]
        pos += 2
        code, size = word >> 6, word & 0x3F
        if size == 0x3F:
            size = struct.unpack_from("<I", data, pos)[0]
            pos += 4
        tags.append((code, data[pos:pos + size]))
        pos += size
        if code == END:
            break
    return {"version": version, "length": length, "rate": rate / 256, "frames": count, "tags": tags}
