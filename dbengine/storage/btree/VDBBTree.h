// B-tree indexes: the key layout and key order (VDBBTreeKeyRef.h), key paths and their per-session
// cache (VDBBTreeKeyPath.h), index pages with their leaf and node controllers (VDBBTreePage.h) and
// the index object TVDBBTreeIndex (VDBBTreeIndex.h).
#pragma once

#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/btree/VDBBTreeKeyPath.h"
#include "dbengine/storage/btree/VDBBTreeKeyRef.h"
#include "dbengine/storage/btree/VDBBTreePage.h"
