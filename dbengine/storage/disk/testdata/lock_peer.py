"""Another process on a table lock file, written from the lock file layout alone.

lock_peer.py FILE CONTENT_OFFSET MAX_SESSIONS HOLD_BYTE GO_FILE PROBE_SESSION
Takes an exclusive open-file-description lock on content byte HOLD_BYTE, prints "ready", waits
until GO_FILE exists, then reports with F_OFD_GETLK whether the IS, S and U bytes of PROBE_SESSION
are locked by someone else, and the U record id stored for it.
"""
import fcntl
import os
import struct
import sys
import time

path, base, m, hold, go, probe = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
FLOCK = "hhxxxxqqixxxx"  # struct flock on x86-64 Linux: l_type, l_whence, l_start, l_len, l_pid
fd = os.open(path, os.O_RDWR)


def lock(offset):
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, base + offset, 1, 0))


def locked(offset):
    res = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, base + offset, 1, 0))
    return struct.unpack(FLOCK, res)[0] != fcntl.F_UNLCK


lock(hold)
print("ready", flush=True)
while not os.path.exists(go):
    time.sleep(0.005)
is_byte = 14 + probe
s_byte = 14 + m + probe
u_byte = 14 + 2 * m + probe
rec = 14 + 4 * m + 6 * probe
os.lseek(fd, base + rec, os.SEEK_SET)
page, item = struct.unpack("<iH", os.read(fd, 6))
print("IS=%d S=%d U=%d page=%d item=%d" % (locked(is_byte), locked(s_byte), locked(u_byte), page, item), flush=True)
