// The stream forms of every definition kind against an independent reader and writer
// (testdata/metadata_stream.py, Python's struct), and malformed streams.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"

namespace vdb {
namespace {

// ---- the table of definitions that testdata/metadata_stream.py also writes ----------------------

void BuildFields(TVDBFieldDefs& defs, double version) {
  // The version goes in before any field because the stored layout depends on it: block sizes, for
  // one, are not stored at 2.0. The field ids 1 to 5 are used again as column ids by the key
  // constraints below.
  defs.SetEngineVersion(version);
  TVDBFieldDef* id = defs.AddCreated();
  id->SetName(u"ID");
  id->SetObjectID(1);
  id->SetFieldDefDataType(aftAutoIncInteger, 0);
  id->SetSequenceDefObjectId(9);
  id->SetAutoincIncrement(2);
  id->SetAutoincInitialValue(10);
  id->SetAutoincMinValue(1);
  id->SetAutoincMaxValue(1000);
  id->SetAutoincCycled(true);
  TVDBFieldDef* title = defs.AddCreated();
  title->SetName(u"Title");
  title->SetObjectID(2);
  title->SetFieldDefDataType(aftString, 40);
  title->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
  title->SetBLOBCompressionMode(6);
  title->SetBLOBBlockSize(4096);
  // Clear gives the default value its type and SetAsString then fills it. Photo and Note stop
  // after Clear, so the stream also holds defaults with a type but no value.
  title->GetDefaultValue()->Clear(bftVarchar);
  title->GetDefaultValue()->SetAsString("none");
  TVDBFieldDef* photo = defs.AddCreated();
  photo->SetName(u"Photo");
  photo->SetObjectID(3);
  photo->SetFieldDefDataType(aftBlob, 0);
  photo->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaBZIP);
  photo->SetBLOBCompressionMode(9);
  photo->GetDefaultValue()->Clear(bftBlob);
  TVDBFieldDef* score = defs.AddCreated();
  score->SetName(u"Score");
  score->SetObjectID(4);
  score->SetFieldDefDataType(aftDouble, 0);
  score->GetDefaultValue()->Clear(bftDouble);
  score->GetDefaultValue()->SetAsDouble(2.5);
  TVDBFieldDef* note = defs.AddCreated();
  note->SetName(u"Note");
  note->SetObjectID(5);
  note->SetFieldDefDataType(aftWideString, 8);
  note->GetDefaultValue()->Clear(bftWideVarchar);
}

void BuildIndexes(TVDBIndexDefs& defs) {
  TVDBIndexDef* pk = defs.AddCreated();
  pk->SetName(u"PK");
  pk->SetObjectID(11);
  pk->SetUnique(true);
  pk->SetPrimary(true);
  pk->SetRootPageNo(5);
  pk->AssignByNames({u"ID"}, {u""}, {u""});
  TVDBIndexDef* byTitle = defs.AddCreated();
  byTitle->SetName(u"ByTitle");
  byTitle->SetObjectID(12);
  byTitle->AssignByNames({u"Title", u"Score"}, {u"DESC", u"ASC"}, {u"NO_CASE", u"CASE"});
  // The stored count has to leave this index out as well. Counting it would give 3 for two stored
  // items, and a reader would look for a third after the last byte.
  TVDBIndexDef* temporary = defs.AddCreated();  // never written
  temporary->SetName(u"Scratch");
  temporary->SetTemporary(true);
}

// Hands the pointer back in its own type T, so the caller can go on to set fields that belong to
// that kind of constraint.
template <typename T>
T* Named(T* def, const char16_t* name, int32_t id) {
  def->SetName(name);
  def->SetObjectID(id);
  return def;
}

// The referenced table (id tableId) and key (id tableId + 1), the actions and the match type.
TVDBConstraintDefForeignKeyAction* Refer(TVDBConstraintDefForeignKeyAction* d, const char16_t* table, int32_t tableId,
                                         const char16_t* key, TVDBConstraintForeignKeyAction onDelete,
                                         TVDBConstraintForeignKeyAction onUpdate, TVDBConstraintForeignKeyMatchType match) {
  d->ReferencedTableName = table;
  d->ReferencedTableObjectID = tableId;
  d->ReferencedFKName = key;
  d->ReferencedFKObjectID = tableId + 1;
  d->DeleteAction = onDelete;
  d->UpdateAction = onUpdate;
  d->MatchType = match;
  return d;
}

// Adds six constraints, each of another kind. The order matters: it fixes the bytes compared with
// the script's file, and a later test casts the item at position 5, the last one added, to the
// foreign-key action type. The index ids 11 and 12 are those that BuildIndexes gives to PK and
// ByTitle.
void BuildConstraints(TVDBConstraintDefs& defs) {
  TVDBConstraintDefNotNull* nn = Named(defs.AddNotNull(), u"C", 7);
  nn->ColumnObjectID = 3;
  nn->SetNames(u"ID");
  TVDBConstraintDefCheck* check = Named(defs.AddCheck(), u"ScoreRange", 8);
  check->ColumnObjectID = 4;
  check->SetNames(u"Score");
  // The minimum is typed and set to 0, the maximum is only typed, so one constraint carries both a
  // filled and an empty bound.
  check->GetMinValue()->Clear(bftSignedInt32);
  check->GetMinValue()->SetAsInteger(0);
  check->GetMaxValue()->Clear(bftSignedInt32);
  TVDBConstraintDefPrimary* pk = Named(defs.AddPK(), u"PK", 9);
  pk->IndexObjectID = 11;
  pk->IndexName = u"PK";
  pk->Columns = {{u"ID", 1}};
  TVDBConstraintDefUnique* uq = Named(defs.AddUnique(), u"UQ", 10);
  uq->IndexObjectID = 12;
  uq->IndexName = u"ByTitle";
  uq->Columns = {{u"Title", 2}, {u"Score", 4}};
  Refer(Named(defs.AddFK(), u"FK", 13), u"Owner", 40, u"OwnerPK", cfkaCascade, cfkaNoAction, cfkmtFull)->Columns = {
      {u"Note", 5}};
  Refer(Named(defs.AddFKAction(), u"FKA", 14), u"Child", 42, u"ChildFK", cfkaSetNull, cfkaSetDefault, cfkmtPartial);
}

// V1 passes no column list and sets the check option; V2 passes two columns and names V1 among its
// sources, which the FindChild check relies on later.
void BuildViews(TVDBViewDefs& defs) {
  auto v1 = std::make_unique<TVDBViewDef>(u"V1", u"SELECT * FROM T1", std::vector<String>{u"T1"}, nullptr, true, u"first");
  // The id is set before std::move, since v1 is null once the collection has taken the definition.
  v1->SetObjectID(20);
  defs.Add(std::move(v1));
  const std::vector<String> columns{u"A", u"B"};
  auto v2 = std::make_unique<TVDBViewDef>(u"V2", u"SELECT A, B FROM T2, V1", std::vector<String>{u"T2", u"V1"}, &columns,
                                          false, u"");
  v2->SetObjectID(21);
  defs.Add(std::move(v2));
}

void BuildSequence(TVDBSequenceDef& s) {
  s.SetName(u"T$ID");
  s.SetObjectID(30);
  s.MinValue = -5;
  s.MaxValue = 500;
  s.LastValue = 7;
  s.Increment = 3;
}

// Our stream of each file that the script writes, with the script's kind and version arguments.
struct Kind {
  // Arguments has one %s where Fill puts the path; for fields the engine version comes after it,
  // as in "fields %s 2.0".
  std::string File, Arguments;
  std::function<Bytes()> Ours;
  std::function<int32_t(const Bytes&)> Load;  // reads, checks values, answers the code (0 = read)
  std::function<Bytes(const Bytes&)> Resave;  // reads and writes again
};

template <typename T>
Bytes Resaved(const Bytes& b, const std::function<void(T&)>& prepare) {
  T object;
  // prepare comes before the load because it sets what the reader must know in advance, such as
  // the engine version.
  prepare(object);
  EXPECT_EQ(LoadBytes(object, b), 0);
  return SavedBytes(object);
}

// Bundles the three operations for one kind. Each call makes a new T, so a load that fails halfway
// cannot affect the next one. The lambdas hold copies of build and prepare because they run after
// this function has returned.
template <typename T>
Kind MakeKind(const std::string& file, const std::string& arguments, std::function<void(T&)> build,
              std::function<void(T&)> prepare = [](T&) {}) {
  return {file, arguments,
          [build, prepare] {
            T object;
            prepare(object);
            build(object);
            return SavedBytes(object);
          },
          [prepare](const Bytes& b) {
            T object;
            prepare(object);
            return LoadBytes(object, b);
          },
          [prepare](const Bytes& b) { return Resaved<T>(b, prepare); }};
}

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  for (const auto& [version, name] : {std::pair{6.0, "6.0"}, std::pair{2.0, "2.0"}}) {
    const std::string v = name;
    // v = version copies the number into each lambda: the loop variables are gone when the lambdas
    // run, and C++17 does not let a structured binding be captured by name. Inside these lambdas v
    // is the number; outside it is the text, from which "2.0" gives fields_v2.bin.
    kinds.push_back(MakeKind<TVDBFieldDefs>(
        "fields_v" + v.substr(0, 1) + ".bin", "fields %s " + v, [v = version](TVDBFieldDefs& d) { BuildFields(d, v); },
        [v = version](TVDBFieldDefs& d) { d.SetEngineVersion(v); }));
  }
  kinds.push_back(MakeKind<TVDBIndexDefs>("indexes.bin", "indexes %s", BuildIndexes));
  kinds.push_back(MakeKind<TVDBConstraintDefs>("constraints.bin", "constraints %s", BuildConstraints));
  kinds.push_back(MakeKind<TVDBViewDefs>("views.bin", "views %s", BuildViews));
  kinds.push_back(MakeKind<TVDBSequenceDef>("sequence.bin", "sequence %s", BuildSequence));
  return kinds;
}

// Changes its own copy of pattern, which must contain %s: without it find returns npos and replace
// throws std::out_of_range. "fields %s 6.0" with path p becomes "fields p 6.0".
std::string Fill(std::string pattern, const std::string& path) { return pattern.replace(pattern.find("%s"), 2, path); }

class PeerStreamFixture : public ::testing::Test {
 protected:
  // Each test gets its own folder with the files the script writes. The assertion is fatal, so the
  // test body does not run when the script fails.
  void SetUp() override { ASSERT_EQ(RunStreamScript("write " + folder.Path("")), 0); }
  TestFolder folder;
};

TEST_F(PeerStreamFixture, ThePythonReaderParsesAndReEncodesOurStreams) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.File);
    // The ours_ prefix keeps the script's file of the same name intact; it is compared with our
    // bytes below.
    const std::string ours = folder.Path("ours_" + k.File);
    WriteBytesFile(ours, k.Ours());
    EXPECT_EQ(RunStreamScript("check " + Fill(k.Arguments, ours)), 0);
    // The same table of definitions, written by each side, is the same bytes.
    EXPECT_EQ(k.Ours(), ReadBytesFile(folder.Path(k.File)));
  }
}

TEST_F(PeerStreamFixture, StreamsThePythonWriterMakesReadBackEqual) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.File);
    const Bytes theirs = ReadBytesFile(folder.Path(k.File));
    ASSERT_FALSE(theirs.empty());
    // Equal bytes after loading and saving show that nothing was dropped, but two values swapped
    // on both reading and writing would still pass, which is why single values are checked below.
    EXPECT_EQ(k.Resave(theirs), theirs);
  }
  // A few values read from the Python streams, checked field by field.
  TVDBFieldDefs fields;
  fields.SetEngineVersion(2.0);
  ASSERT_EQ(LoadBytes(fields, ReadBytesFile(folder.Path("fields_v2.bin"))), 0);
  EXPECT_EQ(fields.GetDef(0)->GetAutoincMaxValue(), 1000);
  EXPECT_TRUE(fields.GetDef(0)->GetAutoincCycled());
  EXPECT_EQ(fields.GetDef(1)->GetDefaultValue()->GetAsString(), "none");
  EXPECT_EQ(fields.GetDef(1)->GetBLOBBlockSize(), 102400);  // not stored at version 2.0
  EXPECT_EQ(fields.GetDef(2)->GetBLOBCompressionAlgorithm(), TVDBCompressionAlgorithm::acaBZIP);
  EXPECT_EQ(fields.GetDef(3)->GetDefaultValue()->GetAsDouble(), 2.5);
  // A wide string of size 8 takes (8 + 1) * 2 = 18 bytes in memory.
  EXPECT_EQ(fields.GetDef(4)->GetMemoryDataSize(), 18);
  TVDBConstraintDefs constraints;
  ASSERT_EQ(LoadBytes(constraints, ReadBytesFile(folder.Path("constraints.bin"))), 0);
  const auto* fka = static_cast<TVDBConstraintDefForeignKeyAction*>(constraints.GetDef(5));
  EXPECT_EQ(fka->UpdateAction, cfkaSetDefault);
  EXPECT_EQ(fka->MatchType, cfkmtPartial);
  EXPECT_TRUE(constraints.GetForeignKeysActionsUpdateExists());
  TVDBViewDefs views;
  ASSERT_EQ(LoadBytes(views, ReadBytesFile(folder.Path("views.bin"))), 0);
  // The source was stored as V1; the lower-case name finds it because the hash upper-cases first.
  EXPECT_TRUE(views.GetDef(1)->FindChild(HashNameWide(u"v1", true)));
  EXPECT_EQ(views.GetDef(1)->GetColumnNames().GetString(1), u"B");
}

// ---- malformed streams --------------------------------------------------------------------------

TEST(MalformedStreamTest, EveryCutRaisesAReadCode) {
  // The read codes of each kind (definitions, their parts, variants and name arrays).
  const std::set<int32_t> read = {10159, 10166, 10169, 10183, 10184, 10185, 10186, 10187, 10188, 10189, 10192,
                                  10193, 10194, 10195, 10690, 10691, 10692, 10693, 10694, 10349, 10350, 10351,
                                  10352, 10353, 10358, 10360, 10361, 10220, 10251, 10256, 10232, 10237, 30317,
                                  30396, 30309, 30310, 30311, 11398, 11400, 11439, 11441, 11402, 11403, 11401,
                                  11404, 11405, 11406, 12555, 12576, 12556, 11955, 11956, 10212, 10213, 10214,
                                  10215, 10216, 10217};
  for (const Kind& k : Kinds()) {
    const Bytes whole = k.Ours();
    // The whole stream must load first, or failures of its cuts would prove nothing.
    ASSERT_EQ(k.Load(whole), 0) << k.File;
    // Tries every proper prefix, from no bytes to one byte short. A load that misses the cut
    // answers 0, which is not in the set, so it fails here just like a wrong code.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const int32_t code = k.Load(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_TRUE(read.count(code) == 1) << k.File << " cut at " << cut << " gave " << code;
    }
  }
}

// Little-endian byte builder for hand-made streams.
struct Stream {
  Bytes b;
  Stream& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Takes 64 bits so that one method serves negative and large unsigned values, and writes the low
  // 32: -1 and 0xFFFFFFFF both become FF FF FF FF, which a signed reader sees as -1.
  Stream& I32(int64_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  Stream& I64(int64_t v) {
    I32(v & 0xFFFFFFFF);
    return I32(v >> 32);
  }
  // The length counts bytes, not characters, and each unit goes low byte first: N becomes 02 00 00
  // 00 4E 00.
  Stream& Wide(const std::u16string& s) {
    I32(static_cast<int64_t>(s.size() * 2));
    for (char16_t c : s) U8(static_cast<uint8_t>(c)).U8(static_cast<uint8_t>(c >> 8));
    return *this;
  }
  Stream& Base(const std::u16string& name = u"N", int32_t id = 1) { return Wide(name).I32(id); }
  // Zeros after a bad value keep the stream long enough that the error comes from the value and
  // not from a later short read.
  Stream& Pad(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// Reads bytes into a new T; the code raised (0 when read, bytes left over allowed).
template <typename T>
int32_t LoadInto(const Bytes& b) {
  T object;
  return LoadBytes(object, b, false);
}

TEST(MalformedStreamTest, BadValuesRaiseTheFieldsReadCode) {
  auto fields = [](const Bytes& b) {
    TVDBFieldDefs d;
    d.SetEngineVersion(6.0);
    return LoadBytes(d, b, false);
  };
  const auto indexes = LoadInto<TVDBIndexDefs>, constraints = LoadInto<TVDBConstraintDefs>,
             views = LoadInto<TVDBViewDefs>, sequence = LoadInto<TVDBSequenceDef>;
  // The type byte stands before the name and id, as the constraint reader expects. Each use below
  // passes one bad argument, so the expected code points at that field.
  auto fk = [](uint8_t del, uint8_t upd, uint8_t match, int64_t count) {
    return Stream().I32(1).U8(ctFK).Base().Wide(u"T").I32(2).Wide(u"K").I32(3).U8(del).U8(upd).U8(match).I32(count).Pad(64).b;
  };
  struct Case {
    const char* What;
    std::function<int32_t(const Bytes&)> Load;
    Bytes Input;
    int32_t Expected;
  };
  // count CHAR fields of the given size, each with a NULL default.
  auto charFields = [](int count, int64_t size) {
    Stream s;
    s.I32(count);
    // Names run Fa, Fb and so on with ids from 1, so the fields differ. The closing 0xFF is the
    // null flag of the default, after which no value follows.
    for (int i = 0; i < count; ++i)
      s.Base(u"F" + std::u16string(1, static_cast<char16_t>(u'a' + i)), i + 1).U8(bftChar).U8(aftChar).I32(size).U8(bftChar).U8(0xFF);
    return s.b;
  };
  // Apart from the row that expects 0, each row holds a value that must be refused, and Expected
  // tells which check does it. A count is weighed against the bytes left: 9 indexes need at least
  // 9 * 8 = 72 bytes for name length and id alone, but 64 follow. The record case repeats a field
  // size that the row before it accepts, so the refusal has to come from the total. 30050 and
  // 30316 are not among the read codes listed above: the byte is read, but the type it gives is
  // refused.
  const Case cases[] = {
      {"count 2^32-1", fields, Stream().I32(0xFFFFFFFF).Pad(64).b, 10159},
      {"count 2^31-1", views, Stream().I32(0x7FFFFFFF).Pad(64).b, 10159},
      {"count past the bytes", indexes, Stream().I32(9).Pad(64).b, 10159},
      {"negative name length", fields, Stream().I32(1).I32(-2).Pad(64).b, 10166},
      {"oversized name length", constraints, Stream().I32(1).U8(ctNotNull).I32(0x7FFFFFF0).Pad(64).b, 10166},
      {"base type 26", fields, Stream().I32(1).Base().U8(26).U8(aftInteger).I32(0).Pad(64).b, 10187},
      {"advanced type 36", fields, Stream().I32(1).Base().U8(bftSignedInt32).U8(36).I32(0).Pad(64).b, 10188},
      {"negative field size", fields, Stream().I32(1).Base().U8(bftChar).U8(aftChar).I32(-1).Pad(64).b, 10189},
      {"compression 4", fields, Stream().I32(1).Base().U8(bftBlob).U8(aftBlob).I32(0).U8(4).Pad(64).b, 10192},
      {"variant type 26", fields, Stream().I32(1).Base().U8(bftSignedInt32).U8(aftInteger).I32(0).U8(26).Pad(64).b, 10183},
      {"variant size past the bytes", fields,
       Stream().I32(1).Base().U8(bftVarchar).U8(aftString).I32(4).U8(0).U8(0).I32(1024).U8(bftVarchar).U8(0).I32(0x7FFFFFFF).Pad(64).b,
       10185},
      {"field size past 32 bits", fields, Stream().I32(1).Base().U8(bftWideChar).U8(aftWideChar).I32(0x7FFFFFFF).U8(bftWideChar).U8(0xFF).b,
       10189},
      // A record buffer of 695 MB announced by one varchar field.
      {"varchar size past the limit", fields, Stream().I32(1).Base().U8(bftVarchar).U8(aftString).I32(695701278).Pad(64).b, 10189},
      {"bytes size past the limit", fields, Stream().I32(1).Base().U8(bftBytes).U8(aftBytes).I32(kMaxStoredFieldSize + 1).Pad(64).b, 10189},
      {"a field at the size limit", fields, charFields(1, kMaxStoredFieldSize), 0},
      {"a record past the size limit", fields, charFields(kMaxStoredRecordBufferSize / kMaxStoredFieldSize, kMaxStoredFieldSize), 10189},
      {"unknown base type", fields, Stream().I32(1).Base().U8(bftUnknown).U8(aftUnknown).I32(0).U8(0).U8(0xFF).b, 30050},
      {"index type 2", indexes, Stream().I32(1).Base().U8(2).Pad(64).b, 10349},
      {"negative index column count", indexes, Stream().I32(1).Base().U8(itBTree).U8(0).U8(0).I32(-1).I32(-1).Pad(64).b, 10352},
      {"oversized index column count", indexes, Stream().I32(1).Base().U8(itBTree).U8(0).U8(0).I32(0x10000000).I32(-1).Pad(64).b, 10352},
      {"negative unique column count", constraints, Stream().I32(1).U8(ctUnique).Base().I32(1).Wide(u"I").I32(-5).Pad(64).b, 30309},
      {"oversized primary column count", constraints, Stream().I32(1).U8(ctPK).Base().I32(1).Wide(u"I").I32(1000).Pad(64).b, 30309},
      {"delete action 5", constraints, fk(5, 0, 0, 0), 11402},
      {"update action 5", constraints, fk(0, 5, 0, 0), 11403},
      {"match type 3", constraints, fk(0, 0, 3, 0), 11401},
      {"negative foreign-key column count", constraints, fk(0, 0, 0, -1), 11404},
      {"oversized foreign-key column count", constraints, fk(0, 0, 0, 0x7FFFFFFF), 11404},
      {"constraint type 6", constraints, Stream().I32(1).U8(6).Base().Pad(64).b, 30316},
      {"name array past the bytes", views, Stream().I32(1).Base().Wide(u"S").Wide(u"").U8(0).I32(0x7FFFFFFF).Pad(64).b, 11956},
      {"name array count past its size", views, Stream().I32(1).Base().Wide(u"S").Wide(u"").U8(0).I32(8).I32(5).Pad(64).b, 11956},
      {"sequence type 26", sequence, Stream().Base().U8(26).Pad(64).b, 10212},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Load(c.Input), c.Expected) << c.What;
}

}  // namespace
}  // namespace vdb
