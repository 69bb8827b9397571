# Writes a stored-function stream as the file layout gives it: Count (int32), State (uint32), per
# function CreationDate, LastModificationDate (double), NameCRC, SQLCRC (uint32), then the names and
# the definition texts as name arrays (total bytes incl. the 8-byte head, item count, then per item
# its byte length and UTF-16LE characters). Arguments: output path, State, then name/text pairs.
import struct
import sys
import zlib


def name_array(items):
    body = b"".join(struct.pack("<i", len(s.encode("utf-16-le"))) + s.encode("utf-16-le") for s in items)
    return struct.pack("<ii", 8 + len(body), len(items)) + body


def crc(data):
    # The engine's CRC-32 register: start 0, no final inversion.
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def name_crc(s):
    return crc(s.upper().encode("utf-16-le"))


path, state = sys.argv[1], int(sys.argv[2])
pairs = list(zip(sys.argv[3::2], sys.argv[4::2]))
out = struct.pack("<iI", len(pairs), state)
for i, (name, text) in enumerate(pairs):
    out += struct.pack("<ddII", 45000.5 + i, 45001.25 + i, name_crc(name), crc(text.encode("utf-16-le")))
out += name_array([n for n, _ in pairs]) + name_array([t for _, t in pairs])
with open(path, "wb") as f:
    f.write(out)
print(len(out))
