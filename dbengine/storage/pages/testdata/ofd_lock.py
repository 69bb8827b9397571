#!/usr/bin/env python3
"""Open-file-description byte locks from a second process.

  ofd_lock.py hold FILE OFFSET    write-locks the byte, prints "locked", holds it until stdin closes
  ofd_lock.py try FILE OFFSET     exit 0 when a write lock on the byte is granted, 1 when refused
  ofd_lock.py probe FILE OFFSET   exit 0 when F_OFD_GETLK sees no lock on the byte, 1 when it does
  ofd_lock.py share FILE 0        exit 0 when a shared flock on the whole file is granted, 1 when not
"""
import fcntl
import os
import struct
import sys

# struct flock on x86-64 Linux: l_type, l_whence, (pad), l_start, l_len, l_pid, (pad).
FLOCK = struct.Struct('@hhqqi4x')


def flock(kind, offset):
    return FLOCK.pack(kind, os.SEEK_SET, offset, 1, 0)


def main():
    command, path, offset = sys.argv[1], sys.argv[2], int(sys.argv[3])
    fd = os.open(path, os.O_RDWR)
    if command == 'hold':
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, flock(fcntl.F_WRLCK, offset))
        print('locked', flush=True)
        sys.stdin.read()
        return 0
    if command == 'try':
        try:
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, flock(fcntl.F_WRLCK, offset))
        except OSError:
            return 1
        return 0
    if command == 'share':
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except OSError:
            return 1
        return 0
    if command == 'probe':
        answer = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, flock(fcntl.F_WRLCK, offset))
        return 0 if FLOCK.unpack(answer)[0] == fcntl.F_UNLCK else 1
    return 2


if __name__ == '__main__':
    sys.exit(main())
