#!/usr/bin/env python3
"""Walks the leaf chain of a one-Integer-column B-tree index in an unencrypted database file.

  btree_walk.py FILE ROOT    prints the index's keys in leaf-chain order, one per line ("NULL" for
                             a NULL key), after descending from page ROOT through entry 0 of every
                             node to the leftmost leaf; exits with 3 when they are not NULLs first
                             and then in Python's sorted order.

Layouts from the file format: the database header gives the first page's offset; an index page has
an 18-byte header (IsRoot, IsLeaf, LeftPageNo, RightPageNo, HasKeys, HasSuffixes, KeyPrefixSize,
EntryCount, PagePrefixSize) and entries of the key (flag byte, value) and a 6-byte record id on a
leaf or a 4-byte child page number on a node.
"""
import struct
import sys

DB_HEADER = struct.Struct('<4sdHHHII268sBBBB')
NODE_HEADER = struct.Struct('<BBiiBBHHH')


def main(path, root):
    data = open(path, 'rb').read()
    (_, version, page_size, header_size, _, _, reserved, _, fsm_size, tl_size, locked,
     _) = DB_HEADER.unpack_from(data, 0)
    locked_at = header_size + fsm_size + tl_size + (8 if version >= 5.099999999 else 0)
    first_page = locked_at + locked + reserved

    def page(no):
        at = first_page + no * page_size
        return data[at:at + page_size]

    p = page(root)
    while True:
        is_root, is_leaf, left, right, _, _, key_size, count, prefix = NODE_HEADER.unpack_from(p, 0)
        if is_leaf:
            break
        p = page(struct.unpack_from('<i', p, 18 + prefix + key_size)[0])
    keys = []
    seen = 0
    while True:
        _, is_leaf, left, right, _, _, key_size, count, prefix = NODE_HEADER.unpack_from(p, 0)
        for i in range(count):
            flag, value = struct.unpack_from('<Bi', p, 18 + prefix + i * (key_size + 6))
            keys.append('NULL' if flag else str(value))
        seen += 1
        if right < 0 or seen > len(data) // page_size:
            break
        p = page(right)
    print('\n'.join(keys))
    # NULL keys first, then the integers in Python's own order.
    nulls = keys.count('NULL')
    values = [int(k) for k in keys[nulls:] if k != 'NULL']
    if keys[:nulls] != ['NULL'] * nulls or len(values) != len(keys) - nulls or values != sorted(values):
        sys.exit(3)


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]))
