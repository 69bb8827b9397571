/*
 * Pins down the outward rules of the engine's containers: which indexes are valid, which native
 * error code a refused call gives, and the exact bytes of the stored forms. Round trips save to a
 * memory stream, compare its bytes with a written-out vector, set the position back to 0 and load
 * into a second object. Refused calls run through NativeErrorOf, and several are followed by a
 * check that the old contents survived. The thread tests share one or two lists between real
 * threads and join them before the last checks.
 */
#include "dbengine/core/VDBContainers.h"

#include <gtest/gtest.h>

#include "dbengine/core/VDBTestUtil.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTypes.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {
namespace {

std::vector<uint8_t> Bytes(TVDBMemoryStream& s) {
  return std::vector<uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetSize());
}

TEST(VDBContainersTest, IntegerArrayGrowthAndOperations) {
  TVDBIntegerArray a(0, 10, 100);
  std::vector<int32_t> allocs;
  for (int i = 0; i < 25; ++i) {
    a.Append(i);
    if (allocs.empty() || allocs.back() != a.AllocItemCount) allocs.push_back(a.AllocItemCount);
  }
  EXPECT_EQ(allocs, (std::vector<int32_t>{20, 60}));
  // Add refuses a value already present and leaves the count at 25. 99 is new and goes to index
  // 25, and the Insert at the front then shifts it to 26.
  EXPECT_FALSE(a.Add(5));
  EXPECT_EQ(a.ItemCount, 25);
  EXPECT_TRUE(a.Add(99));
  a.Insert(0, -1);
  EXPECT_EQ(a.Items[0], -1);
  EXPECT_EQ(a.IndexOf(99), 26);
  a.Remove(-1);
  EXPECT_EQ(a.Items[0], 0);
  a.MoveTo(0, 5);  // toward the end: lands at 4
  EXPECT_EQ(a.Items[4], 0);
  // Toward the front the item lands on the very index given, so this undoes the call above, whose
  // target 5 became 4 once the item had left index 0.
  a.MoveTo(4, 0);
  EXPECT_EQ(a.Items[0], 0);
  EXPECT_EQ(NativeErrorOf([&] { a.Delete(a.ItemCount); }), 10413);
  TVDBInt64Array b(0, 10, 100);
  b.Append(int64_t(1) << 40);
  EXPECT_TRUE(b.IsValueExists(int64_t(1) << 40));
}

TEST(VDBContainersTest, ListCapacityAndIndexErrors) {
  TVDBList l(0, 10, 100);
  EXPECT_EQ(l.GetCapacity(), 0);
  int x = 0, y = 0, z = 0;
  l.Add(&x);
  EXPECT_EQ(l.GetCapacity(), 20);
  l.Add(&y);
  l.Add(&z);
  // Three items are stored, so 0 to 2 are valid, and the four operations report different codes
  // for a bad value.
  EXPECT_EQ(NativeErrorOf([&] { l.GetItem(-1); }), 11611);
  EXPECT_EQ(NativeErrorOf([&] { l.SetItem(3, nullptr); }), 11610);
  EXPECT_EQ(NativeErrorOf([&] { l.Delete(5); }), 11612);
  EXPECT_EQ(NativeErrorOf([&] { l.SetCapacity(-1); }), 11613);
  l.Remove(&y);
  EXPECT_EQ(l.GetCount(), 2);
  EXPECT_EQ(l.GetItem(1), &z);
  // A capacity below the count never drops items.
  l.SetCapacity(1);
  EXPECT_EQ(l.GetItem(1), &z);
  try {
    l.GetItem(7);
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Invalid index 7, count = 2 - Native error: 11611");
  }
}

TEST(VDBContainersTest, SortedStringPtrArrayKeepsTheGivenOrder) {
  int items[5] = {};
  auto order = [](const TVDBSortedStringPtrArray& a) {
    std::vector<void*> v;
    for (int32_t i = 0; i < a.Count(); ++i) v.push_back(a.Get(i));
    return v;
  };
  TVDBSortedStringPtrArray a;
  // The array sorts nothing itself: an item stays where the call put it. The inserts build 2, then
  // 0 2, then 0 2 4, then 0 1 2 4, and Add puts 3 at the end.
  a.Insert(0, &items[2]);  // into the empty list
  a.Insert(0, &items[0]);  // before the first
  a.Insert(2, &items[4]);  // after the last
  a.Insert(1, &items[1]);  // in the middle
  a.Add(&items[3]);
  EXPECT_EQ(order(a), (std::vector<void*>{&items[0], &items[1], &items[2], &items[4], &items[3]}));
  // Here the target is the final index in both directions, unlike MoveTo of the integer array:
  // Move(3, 4) yields 0 1 2 3 4 and Move(4, 0) yields 4 0 1 2 3.
  a.Move(3, 4);  // toward the end
  a.Move(4, 0);  // toward the front
  EXPECT_EQ(order(a), (std::vector<void*>{&items[4], &items[0], &items[1], &items[2], &items[3]}));
  a.Put(0, nullptr);
  a.Delete(0);
  EXPECT_EQ(order(a), (std::vector<void*>{&items[0], &items[1], &items[2], &items[3]}));

  const auto before = order(a);
  // With four items left, Insert would still accept 4 as the append position but refuses 5, while
  // Move needs both indexes within 0 to 3. A bad source gives 11611, a bad target 11610.
  struct Case {
    std::function<void()> call;
    int32_t code;
  } bad[] = {
      {[&] { a.Insert(-1, nullptr); }, 11610},
      {[&] { a.Insert(5, nullptr); }, 11610},
      {[&] { a.Move(4, 0); }, 11611},
      {[&] { a.Move(0, 4); }, 11610},
      {[&] { a.Move(0, -1); }, 11610},
  };
  for (const auto& c : bad) EXPECT_EQ(NativeErrorOf(c.call), c.code);
  EXPECT_EQ(order(a), before);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
}

TEST(VDBContainersTest, RecordIdOrdersAndSearch) {
  TVDBRecordIDArray a(0, 10, 100);
  // By default the first field leads, so {1, 0} is above {0, 1}. With Temporary set the second
  // field forms the upper 16 bits of a 48-bit number, giving 0x000000000001 against 0x000100000000
  // and the opposite result. InMemory brings back the default order even while Temporary is set.
  const TVDBRecordID p{1, 0}, q{0, 1};
  EXPECT_EQ(a.CompareRecordID(p, q), 1);
  a.Temporary = true;
  EXPECT_EQ(a.CompareRecordID(p, q), -1);
  a.InMemory = true;
  EXPECT_EQ(a.CompareRecordID(p, q), 1);
  a.InMemory = a.Temporary = false;
  EXPECT_EQ(a.CompareRecordID({-1, 5}, {0, 0}), -1);
  a.Temporary = true;
  EXPECT_EQ(a.CompareRecordID({-1, 0}, {0, 1}), -1);  // unsigned 48-bit: 0x0000FFFFFFFF < 0x000100000000
  a.Temporary = false;
  for (int n : {10, 11, 57}) {
    TVDBRecordIDArray r(0, 10, 100);
    // The ids go in from highest to lowest, three to a first-field value: i = 7 gives {2, 1}.
    // After Sort an id must stand at its own i.
    for (int i = n - 1; i >= 0; --i) r.Append({i / 3, static_cast<uint16_t>(i % 3)});
    r.Sort();
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(r.FindRecordByID({i / 3, static_cast<uint16_t>(i % 3)}), i) << n;
    }
    EXPECT_EQ(r.FindRecordByID({999, 0}), -1);
  }
}

TEST(VDBContainersTest, HashArray) {
  EXPECT_EQ(NativeErrorOf([] { TVDBHashArray h(0, 10, 0, 0); }), 11662);
  EXPECT_EQ(NativeErrorOf([] { TVDBHashArray h(0, 10, 0, 32); }), 11662);
  TVDBHashArray h(0, 2, 0, 8);
  EXPECT_TRUE(h.Append(0x12345678, nullptr));
  EXPECT_FALSE(h.Append(0x12345678, nullptr));
  // Adding i << 8 leaves the low eight bits at 0x78, so the six keys share a bucket. An equal key
  // is refused above, but keys that only share the bucket are kept: one key element, six value
  // elements.
  for (uint32_t i = 1; i < 6; ++i) EXPECT_TRUE(h.Append(0x12345678 + (i << 8), nullptr));  // same bucket
  EXPECT_EQ(h.GetKeyElementCount(), 1);
  EXPECT_EQ(h.GetValueElementCount(), 6);
  EXPECT_EQ(h.GetReallocMemCount(), 2);
  EXPECT_EQ(NativeErrorOf([&] { h.Append(1, "x"); }), 11665);
  TVDBHashArray d(4, 2, 0, 8);
  EXPECT_TRUE(d.Append(7, "abcd"));
}

TEST(VDBContainersTest, ObjectNameArrayStoredForm) {
  TVDBObjectNameArray a;
  a.Add(u"A");
  a.Add(u"BC");
  TVDBMemoryStream s;
  // With true the call only returns the size: 4 bytes of used size, 4 of count, 4 + 2 for A and 4
  // + 4 for BC, 22 together.
  EXPECT_EQ(a.SaveToStream(s, true), 22);
  EXPECT_EQ(s.GetSize(), 0);
  a.SaveToStream(s, false);
  const std::vector<uint8_t> expected = {22, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 4, 0, 0, 0, 'B', 0, 'C', 0};
  EXPECT_EQ(Bytes(s), expected);

  a.SetString(0, u"XYZ");
  a.SetString(1, u"");
  EXPECT_EQ(a.GetString(0), u"XYZ");
  EXPECT_EQ(a.GetString(1), u"");
  a.SetString(0, u"Q");
  a.Delete(0);
  EXPECT_EQ(a.GetCount(), 1);
  // One empty string is left: 8 bytes of header and 4 for its length.
  EXPECT_EQ(a.GetUsedSize(), 12);

  TVDBObjectNameArray b;
  s.SetPosition(0);
  b.LoadFromStream(s);
  EXPECT_EQ(b.GetCount(), 2);
  EXPECT_EQ(b.GetString(1), u"BC");
  b.Add(u"D");
  EXPECT_EQ(b.GetString(2), u"D");
}

TEST(VDBContainersTest, ObjectNameArrayRejectsBadStoredForms) {
  const std::vector<std::vector<uint8_t>> bad = {
      {22, 0, 0, 0, 2, 0, 0, 0},                                     // used size beyond the stream
      {4, 0, 0, 0},                                                  // used size below the header
      {12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},                         // count beyond the entries
      {14, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 'A', 0},                 // length beyond the used size
      {14, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'A', 0},     // negative length
      {13, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'A'},                    // odd length
      {14, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'A', 0},     // negative count
  };
  for (const auto& form : bad) {
    TVDBObjectNameArray a;
    // Filled beforehand, so the check after the failed load can tell whether the old strings were
    // kept.
    a.Add(u"keep");
    TVDBMemoryStream s;
    s.Write(form.data(), static_cast<int32_t>(form.size()));
    s.SetPosition(0);
    const int32_t code = NativeErrorOf([&] { a.LoadFromStream(s); });
    EXPECT_TRUE(code == 11955 || code == 11956) << code;
    EXPECT_EQ(a.GetString(0), u"keep");
  }
  TVDBObjectNameArray a;
  TVDBMemoryStream s;
  EXPECT_EQ(NativeErrorOf([&] { a.LoadFromStream(s); }), 11955);
}

TEST(VDBContainersTest, WideStringListTextAndStoredForms) {
  TVDBWideStringList l;
  int changes = 0;
  l.OnChange = [&](TVDBWideStringList*) { ++changes; };
  l.SetText(u"a\r\nb\r\n");
  EXPECT_EQ(l.GetCount(), 2);
  EXPECT_EQ(l.GetText(), u"a\r\nb\r\n");
  // A lone LF and a lone CR both end a line, and only CR LF in this order is one break. LF CR is
  // therefore two breaks around an empty string: x, y, z, empty, w.
  l.SetText(u"x\ny\rz\n\rw");
  EXPECT_EQ(l.GetCount(), 5);
  EXPECT_EQ(l.GetStrings(3), u"");
  EXPECT_EQ(changes, 2);

  // U+0410 does not fit in 8 bits, so the list is saved as UTF-16 after the mark FF FE. This form
  // leaves out the line break after the last string, while the 8-bit form further down ends with
  // one.
  l.SetText(u"\u0410b\r\nc");
  EXPECT_TRUE(l.GetUnicode());
  TVDBMemoryStream s;
  l.SaveToStream(s);
  const std::vector<uint8_t> expected = {0xFF, 0xFE, 0x10, 0x04, 'b', 0, '\r', 0, '\n', 0, 'c', 0};
  EXPECT_EQ(Bytes(s), expected);
  TVDBWideStringList m;
  s.SetPosition(0);
  m.LoadFromStream(s);
  EXPECT_EQ(m.GetText(), l.GetText());

  l.Delete(0);
  EXPECT_FALSE(l.GetUnicode());
  TVDBMemoryStream a;
  l.SaveToStream(a);
  EXPECT_EQ(Bytes(a), (std::vector<uint8_t>{'c', '\r', '\n'}));

  // With true as second argument Add returns -1 for a string already present. The comparison
  // respects case, so C is new.
  EXPECT_EQ(l.Add(u"c", true), -1);
  EXPECT_EQ(l.Add(u"C", true), 1);
  EXPECT_EQ(NativeErrorOf([&] { l.ExportToTstrings(nullptr); }), 12110);
  EXPECT_EQ(NativeErrorOf([&] { l.Assign(static_cast<const TVDBWideStringList*>(nullptr)); }), 11947);
}

// An 8-bit list whose text starts with "\xFF\xFE" is saved in the UTF-16 form, since its 8-bit bytes
// would read back as UTF-16 after a byte-order mark.
TEST(VDBContainersTest, WideStringListStartingWithTheMarkBytesReadsBackTheSame) {
  TVDBWideStringList l;
  l.Add(u"\u00FF\u00FES");
  l.Add(u"\u00FFx");
  ASSERT_FALSE(l.GetUnicode());
  TVDBMemoryStream s;
  l.SaveToStream(s);
  const std::vector<uint8_t> expected = {0xFF, 0xFE, 0xFF, 0, 0xFE, 0, 'S', 0, '\r', 0, '\n', 0, 0xFF, 0, 'x', 0};
  EXPECT_EQ(Bytes(s), expected);
  TVDBWideStringList m;
  s.SetPosition(0);
  m.LoadFromStream(s);
  EXPECT_EQ(m.GetCount(), 2);
  EXPECT_EQ(m.GetText(), l.GetText());
}

// Polls flag for up to two seconds.
bool BecomesTrue(const std::atomic<bool>& flag) {
  for (int i = 0; i < 2000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

TEST(VDBContainersTest, WideStringListReadersShareItsLockAndWritersWait) {
  TVDBWideStringList l;
  l.Add(u"a");
  l.Lock(false);
  std::atomic<bool> read{false}, added{false};
  std::thread reader([&] {
    if (l.GetStrings(0) == u"a" && l.IndexOf(u"a") == 0 && l.GetCount() == 1) read = true;
  });
  std::thread writer([&] {
    l.Add(u"b");
    added = true;
  });
  // These checks are EXPECT, not ASSERT: an early return would destroy threads that are still
  // joinable, which ends the program.
  EXPECT_TRUE(BecomesTrue(read));  // a second reader gets in beside this one
  // The pause gives the writer time to run into the lock. If it has not started by then, the next
  // check still holds, since added is false either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added);  // the writer waits for the reader
  l.Unlock();
  reader.join();
  writer.join();
  EXPECT_TRUE(added);
  EXPECT_EQ(l.GetText(), u"a\r\nb\r\n");

  // Inside its write lock a thread may read and change the list again.
  l.BeginUpdate();
  l.Add(u"c");
  EXPECT_EQ(l.IndexOf(u"c"), 2);
  l.Remove(u"a");
  TVDBMemoryStream s;
  l.SaveToStream(s);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{'b', '\r', '\n', 'c', '\r', '\n'}));
  l.EndUpdate();
  // This needs another thread, because the former holder could re-enter its own lock and would not
  // notice a missing release.
  std::thread([&] { l.Add(u"d"); }).join();  // and the lock is free again afterwards
  EXPECT_EQ(l.GetCount(), 3);
}

// Remove reports no change, while every change made meanwhile by another thread still does.
TEST(VDBContainersTest, WideStringListRemoveLeavesOtherThreadsNotificationsAlone) {
  const int rounds = 3000;
  TVDBWideStringList l;
  std::vector<String> first;
  for (int i = 0; i < rounds; ++i) first.push_back(u"p" + platform::IntToStr(i));
  l.Assign(&first);
  std::atomic<int> changes{0};
  l.OnChange = [&](TVDBWideStringList*) { ++changes; };
  std::thread remover([&] {
    for (const String& s : first) l.Remove(s);  // each the first string: the rest moves down
  });
  std::thread adder([&] {
    for (int i = 0; i < rounds; ++i) l.Add(u"y");
  });
  remover.join();
  adder.join();
  // The 3000 adds count once each. More would mean that Remove notified, fewer that it suppressed
  // the adder's notifications.
  EXPECT_EQ(changes.load(), rounds);
  EXPECT_EQ(l.GetCount(), rounds);
  EXPECT_EQ(l.IndexOf(u"p0"), -1);
}

TEST(VDBContainersTest, WideStringListsAssignedToEachOtherFromTwoThreads) {
  TVDBWideStringList a, b;
  a.SetText(u"a1\r\na2");
  b.SetText(u"b1");
  // The two threads use the same pair of lists in opposite directions, and the joins return only
  // if the assignments never block each other for good. Which text wins depends on timing, but a
  // list must hold one of the two whole texts and no mixture.
  std::thread t1([&] {
    for (int i = 0; i < 200; ++i) a.Assign(&b);
  });
  std::thread t2([&] {
    for (int i = 0; i < 200; ++i) b.Assign(&a);
  });
  t1.join();
  t2.join();
  const String ta = a.GetText(), tb = b.GetText();
  EXPECT_TRUE(ta == u"a1\r\na2\r\n" || ta == u"b1\r\n") << platform::Utf16ToUtf8(ta);
  EXPECT_TRUE(tb == u"a1\r\na2\r\n" || tb == u"b1\r\n") << platform::Utf16ToUtf8(tb);
}

TEST(VDBContainersTest, WideStringListSortsWithoutRegardToCase) {
  TVDBWideStringList l;
  for (const char16_t* s : {u"b", u"C", u"a", u"B", u"c", u"A"}) l.Add(s);
  l.Sort();
  std::vector<String> out;
  l.ExportToTstrings(&out);
  // Strings that differ only in case may come out in either order, so neighbours are compared
  // without case instead of expecting one fixed list.
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(CompareWideStrings(out[i - 1], out[i], false), 0);
  EXPECT_EQ(CompareWideStrings(out[0], u"a", false), 0);
}

TEST(VDBContainersTest, BlockHeadersFindPosition) {
  TVDBCompressedStreamBlockHeadersArray h;
  // The result is the index of the last block that starts at or before the position: 150 lies
  // between 100 and 200 and gives 1. An empty array and positions before the first block give 0,
  // so 0 alone does not prove that a block was found.
  EXPECT_EQ(h.FindPosition(5), 0);
  for (int64_t p : {0, 100, 200}) h.AppendItem({1, 2, 3, 4}, p);
  EXPECT_EQ(h.FindPosition(150), 1);
  EXPECT_EQ(h.FindPosition(200), 2);
  EXPECT_EQ(h.FindPosition(999), 2);
  EXPECT_EQ(h.FindPosition(-5), 0);
  EXPECT_EQ(h.FindPosition(0), 0);
}

TEST(VDBContainersTest, BitsArray) {
  TVDBBitsArray b;
  b.SetSize(10);
  b.SetBit(3, true);
  b.SetBit(9, true);
  // Setting bit 9 again must not count it twice. The two rank calls are inverses over the set bits
  // 3 and 9: rank 1 is bit 9, and rank 2 does not exist.
  b.SetBit(9, true);
  EXPECT_EQ(b.GetNonZeroBitCount(), 2);
  EXPECT_EQ(b.GetBitNoByBitPosition(1), 9);
  EXPECT_EQ(b.GetBitPositionByBitNo(9), 1);
  EXPECT_EQ(NativeErrorOf([&] { b.GetBit(10); }), 10394);
  EXPECT_EQ(NativeErrorOf([&] { b.SetBit(-1, true); }), 10395);
  EXPECT_EQ(NativeErrorOf([&] { b.GetBitNoByBitPosition(2); }), 10428);
  int32_t at = -1;
  EXPECT_TRUE(b.Find(true, at));
  EXPECT_EQ(at, 3);
  TVDBMemoryStream s;
  b.SaveToStream(s);
  // Size 10 and count 2 as 32-bit little-endian numbers, then the bits from the lowest up: bit 3
  // is 0x08 in the first byte, bit 9 is 0x02 in the second.
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{10, 0, 0, 0, 2, 0, 0, 0, 0x08, 0x02}));
  TVDBBitsArray c;
  s.SetPosition(0);
  c.LoadFromStream(s);
  EXPECT_TRUE(c.GetBit(9));
  b.SetSize(5);
  EXPECT_EQ(b.GetNonZeroBitCount(), 1);
  b.SetAllBits();
  EXPECT_EQ(b.GetBitNoByBitPosition(4), 4);
  // Growing keeps the set bits and adds cleared ones, also within the old last byte.
  b.SetSize(20);
  EXPECT_EQ(b.GetNonZeroBitCount(), 5);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(b.GetBit(i), i < 5) << i;
  EXPECT_TRUE(b.Find(false, at));
  EXPECT_EQ(at, 5);
  EXPECT_EQ(NativeErrorOf([&] { b.GetBitNoByBitPosition(5); }), 10428);

  // A size beyond the stream or a cut form is refused before anything is allocated.
  for (const auto& form : std::vector<std::vector<uint8_t>>{{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},
                                                             {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
                                                             {8, 0, 0, 0, 9, 0, 0, 0},
                                                             {8, 0, 0, 0}}) {
    TVDBMemoryStream bad;
    bad.Write(form.data(), static_cast<int32_t>(form.size()));
    bad.SetPosition(0);
    TVDBBitsArray d;
    const int32_t code = NativeErrorOf([&] { d.LoadFromStream(bad); });
    EXPECT_TRUE(code == 10401 || code == 10426) << code;
    EXPECT_EQ(d.GetSize(), 0);
  }
}

// Forms that the array's writer produces once set-all, growing within the last byte and clearing
// bits have moved the stored count away from the bits: each is read with its count unchanged and
// written back byte for byte.
TEST(VDBContainersTest, BitsArrayLoadsEveryStoredCount) {
  // In the first form the count runs 3 - 5 = -2, stored as FE FF FF FF, and clearing the low five
  // bits of 0xFF leaves 0xE0. In the second it is 3 - 1 = 2, though bits 1 to 4 are set.
  const std::vector<std::vector<uint8_t>> forms = {
      // 3 bits, all set (byte 0xFF), grown to 5 within the byte, then bits 0 to 4 cleared: -2.
      {5, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xE0},
      // 3 bits, all set, grown to 5, bit 0 cleared: 2 counted, 4 set.
      {5, 0, 0, 0, 2, 0, 0, 0, 0xFE},
      // 8 bits, all set, shrunk to 3 with the whole byte counted: a count above the size.
      {3, 0, 0, 0, 8, 0, 0, 0, 0xFF},
      // 12 bits, count 0 with bits set past the size in the last byte.
      {12, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF0},
      {0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& form : forms) {
    TVDBMemoryStream in;
    in.Write(form.data(), static_cast<int32_t>(form.size()));
    in.SetPosition(0);
    TVDBBitsArray a;
    ASSERT_NO_THROW(a.LoadFromStream(in)) << int(form[0]) << "/" << int(form[4]);
    EXPECT_EQ(a.GetSize(), int32_t(form[0]));
    EXPECT_EQ(a.GetNonZeroBitCount(), static_cast<int32_t>(platform::GetLE32(form.data() + 4)));
    TVDBMemoryStream out;
    a.SaveToStream(out);
    EXPECT_EQ(Bytes(out), form);
    // The rank operations stay within the bits with any count.
    for (int32_t p : {-1, 0, 1, 7, 100}) {
      // A position without a bit may raise the engine's error, which is accepted here; another
      // type of exception would fail the test.
      try {
        (void)a.GetBitNoByBitPosition(p);
      } catch (const EVDBException&) {
      }
    }
    for (int32_t b = 0; b < a.GetSize(); ++b) (void)a.GetBitPositionByBitNo(b);
  }
}

// Plays the expression side of the exchange: extraction adds one condition and one record that
// carries the node and this object, and AddNode notes what comes back. The node is an arbitrary
// address that serves only for comparison and must not be dereferenced.
struct FakeExpression : TVDBExpressionServices {
  std::vector<void*> given;
  void* node = reinterpret_cast<void*>(0x10);
  void ExtractIndexScanConditions(TVDBIndexDefs*, TVDBScanSearchConditionArray& conditions, TVDBList& info) override {
    TVDBScanSearchCondition c;
    c.IndexID = 1;
    c.Condition = scEqual;
    conditions.AddCondition(c);
    auto* rec = new TVDBExtractedConditionInfo{EngineMemoryManager->AllocMem(8), node, this};
    info.Add(rec);
  }
  void AddNode(void* n) override { given.push_back(n); }
};

TEST(VDBContainersTest, ScanConditions) {
  TVDBScanSearchConditionArray a;
  TVDBScanSearchCondition none;
  EXPECT_EQ(NativeErrorOf([&] { a.AddCondition(none); }), 10388);
  try {
    a.Delete(3);
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Invalid item number - ItemNo = 3, ItemCount = 0 - Native error: 10413");
  }
  FakeExpression e;
  a.AddExpression(&e);
  TVDBList info;
  a.ExtractConditionsFromExpressions(nullptr, info);
  // The fake adds a single condition, found at index 1; item 0 comes from the array's own handling
  // of the added expression.
  EXPECT_EQ(a.GetCount(), 2);
  EXPECT_EQ(a.GetItem(1)->Condition, scEqual);
  // Returning hands the node back once to the expression named in the record and empties info.
  a.ReturnConditionsToExpressions(info);
  EXPECT_EQ(info.GetCount(), 0);
  EXPECT_EQ(e.given, std::vector<void*>{e.node});
  auto* bad = new TVDBExtractedConditionInfo{nullptr, e.node, &e};
  info.Add(bad);
  EXPECT_EQ(NativeErrorOf([&] { a.ReturnConditionsToExpressions(info); }), 20062);
  delete bad;
}

}  // namespace
}  // namespace vdb
