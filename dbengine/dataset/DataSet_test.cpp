/*
 * Tests the dataset library through TVectorDataSet, whose rows, call counters and forced failures
 * can be checked from outside. A random walk compares long runs of operations with a model, and
 * the remaining tests pin down single rules: which hooks run, what a refused post or open leaves
 * behind, buffer addresses, calculated field layout, validation, master and detail links, and
 * component ownership. Rows are mostly added behind the dataset's back after it is opened, and a
 * call such as First then loads them into the window.
 */
#include "dbengine/dataset/DataSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "dbengine/dataset/DataSetRandomWalk.h"
#include "dbengine/dataset/DataSetTestUtil.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using testing::CountingLink;
using testing::TVectorDataSet;

std::vector<TVectorDataSet::Column> IdName() { return {{u"ID", ftInteger, 0}, {u"Name", ftString, 10}}; }

// An unset or empty variable gives the fallback; text that doesn't start with a number gives 0.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::strtoull(v, nullptr, 10) : fallback;
}

// The vector dataset as the walk's target: rows stay where they were inserted.
class VectorTarget : public testing::TRandomWalkTarget {
 public:
  // Opened at once, because the walk adds its first rows in its constructor and a direct row needs
  // the field objects.
  VectorTarget() { FDataSet.Open(); }
  TDataSet& DataSet() override { return FDataSet; }
  void AddRowDirect(int32_t id, const String& name) override {
    FDataSet.AddRowDirect({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(name)});
  }
  void WriteNameDirect(size_t row, int32_t id, const String& name) override {
    FDataSet.WriteRowDirect(row, {TOleVariant::FromInteger(id), TOleVariant::FromOleStr(name)});
  }
  // InsertRow places a row by cursor or at the end and never sorts.
  bool OrderedByID() const override { return false; }
  int32_t EmptyRecNo() const override { return 0; }

 private:
  TVectorDataSet FDataSet{nullptr, IdName()};
};

TEST(DataSetRandom, StepsMatchModelWithOneAndFiveBuffers) {
  // Random by default; setting the variable to a printed seed repeats that run.
  const uint64_t seed = EnvNumber("BRV_DATASET_SEED", std::random_device{}());
  const auto steps = static_cast<int32_t>(EnvNumber("BRV_DATASET_STEPS", 3000));
  std::printf("dataset random walk: seed %llu, %d steps (BRV_DATASET_SEED, BRV_DATASET_STEPS)\n",
              static_cast<unsigned long long>(seed), steps);
  // With 0 no link is attached and the dataset has a window of one record. Both passes start from
  // the same seed and so take the same steps.
  for (const int32_t buffers : {0, 5}) {
    SCOPED_TRACE("link buffers " + std::to_string(buffers));
    // Declared before the walk so that it is destroyed after it; the walk's destructor still has
    // to detach its source from this dataset.
    VectorTarget target;
    testing::RandomWalk walk(seed, buffers, target);
    // Checks the starting position too, before any step could hide an error in it.
    walk.Check();
    // Stops at the first failure, since once model and dataset differ each later step would only
    // report the same difference again.
    for (int32_t i = 0; i < steps && !::testing::Test::HasFailure(); ++i) walk.Step(i);
  }
}

// ---- Hooks ------------------------------------------------------------------------------------------

class DataSetHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.Open();
    for (int32_t id : {10, 20, 30}) ds.AddRowDirect({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(u"n")});
    // The direct rows bypass the window, so it is loaded here and stands on 10.
    ds.First();
  }
  int32_t Id() { return ds.FieldByName(u"ID").GetAsInteger(); }
  TVectorDataSet ds{nullptr, IdName()};
};

TEST_F(DataSetHooks, PostOfInsertCallsInternalPostOnceAndAppendRecordInternalAddRecordOnce) {
  ds.Next();
  ds.Insert();
  ds.FieldByName(u"ID").SetAsInteger(15);
  // The insert was begun on 20, so 15 goes in front of it and becomes the second row.
  ds.Post();
  EXPECT_EQ(ds.InternalPostCalls, 1);
  EXPECT_EQ(ds.InternalAddRecordCalls, 0);
  EXPECT_EQ(Id(), 15);
  EXPECT_EQ(ds.GetRecNo(), 2);

  // The rows are now 10, 15, 20, 30 and 40, so the appended one is number 5.
  ds.AppendRecord({TOleVariant::FromInteger(40), TOleVariant::FromOleStr(u"x")});
  EXPECT_EQ(ds.InternalAddRecordCalls, 1);
  EXPECT_TRUE(ds.LastAddAppend);
  EXPECT_EQ(ds.InternalPostCalls, 1);
  EXPECT_EQ(Id(), 40);
  EXPECT_EQ(ds.GetRecNo(), 5);
  // Inserted in front of 40, the active row, so 35 takes number 5 and 40 moves to 6. Name gets no
  // value.
  ds.InsertRecord({TOleVariant::FromInteger(35)});
  EXPECT_EQ(ds.InternalAddRecordCalls, 2);
  EXPECT_FALSE(ds.LastAddAppend);
  EXPECT_EQ(Id(), 35);
  EXPECT_EQ(ds.GetRecNo(), 5);
}

TEST_F(DataSetHooks, CancelledInsertReturnsToTheRowBeforeIt) {
  ds.Next();
  ds.Next();  // on 30
  ds.Insert();
  // The new row has no place among the rows until it is posted.
  EXPECT_EQ(ds.GetRecNo(), -1);
  ds.FieldByName(u"ID").SetAsInteger(99);
  ds.Cancel();
  EXPECT_EQ(ds.GetState(), dsBrowse);
  EXPECT_EQ(Id(), 30);
  // The new row lived only in a record buffer, so cancelling leaves the stored rows as they were.
  EXPECT_EQ(ds.GetRecordCount(), 3);
  EXPECT_EQ(ds.InternalPostCalls, 0);
}

TEST_F(DataSetHooks, RaisingBeforePostLeavesEditStateAndPostsNothing) {
  // Raises before InternalPost is reached, so the stored row can't have changed.
  ds.BeforePost = [](TDataSet*) { throw platform::EAbort(u"no"); };
  ds.Edit();
  ds.FieldByName(u"Name").SetAsString(u"changed");
  EXPECT_THROW(ds.Post(), platform::EAbort);
  EXPECT_EQ(ds.GetState(), dsEdit);
  EXPECT_EQ(ds.InternalPostCalls, 0);
  // Reads the stored row, whereas the field still shows the edited text.
  EXPECT_EQ(ds.ReadRowDirect(0, 1), TOleVariant::FromOleStr(u"n"));
  EXPECT_THROW(ds.Insert(), platform::EAbort);  // leaving edit posts first, which raises again
  EXPECT_EQ(ds.GetState(), dsEdit);
  EXPECT_EQ(ds.FieldByName(u"Name").GetAsString(), u"changed");
  // With the handler gone the same edit can be posted; the refused attempts lost nothing of it.
  ds.BeforePost = nullptr;
  ds.Post();
  EXPECT_EQ(ds.ReadRowDirect(0, 1), TOleVariant::FromOleStr(u"changed"));
}

TEST(DataSetOpen, RaisingOpenLeavesTheDataSetClosedWithEveryBufferFreed) {
  TVectorDataSet ds(nullptr, IdName());
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  CountingLink link;
  link.SetDataSource(&source);
  // Four buffers for the link and one spare make the five counted below.
  link.SetBufferCount(4);
  ds.FailOpen = true;
  EXPECT_THROW(ds.Open(), std::runtime_error);
  EXPECT_FALSE(ds.GetActive());
  EXPECT_EQ(ds.GetState(), dsInactive);
  EXPECT_EQ(ds.LiveBuffers, 0);
  EXPECT_EQ(ds.GetFieldCount(), 0);  // the default fields went with the failed open
  ds.FailOpen = false;
  // Three allocations succeed first, so this checks that buffers already made are freed when a
  // later one fails.
  ds.FailAllocationAt = 3;  // the fourth of five buffers
  EXPECT_THROW(ds.Open(), std::runtime_error);
  EXPECT_FALSE(ds.GetActive());
  EXPECT_EQ(ds.LiveBuffers, 0);
  // The countdown stopped at 0, which would refuse every further allocation.
  ds.FailAllocationAt = -1;
  ds.Open();
  EXPECT_EQ(ds.LiveBuffers, 5);
  EXPECT_TRUE(link.GetActive());
  ds.Close();
  EXPECT_EQ(ds.LiveBuffers, 0);
}

// The window reorders buffer pointers; the buffers themselves stay where they were allocated, also
// when a link asks for more of them.
TEST(DataSetBuffers, AddressesNeverChangeWhileTheWindowMoves) {
  TVectorDataSet ds(nullptr, IdName());
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  CountingLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(3);
  ds.Open();
  // Many more rows than the window holds, so the moves below really scroll it.
  for (int32_t id = 1; id <= 20; ++id) ds.AddRowDirect({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(u"v")});
  ds.First();
  // Collects the address of the spare buffer and of each record in the window. It makes each
  // record active in turn to see its buffer, then puts the active record back so that looking
  // doesn't disturb the walk.
  auto window = [&] {
    std::set<const uint8_t*> seen{ds.TempBuffer()};
    const int32_t active = ds.GetActiveRecord();
    for (int32_t i = 0; i < ds.GetRecordsInWindow(); ++i) {
      ds.SetActiveRecord(i);
      seen.insert(ds.ActiveBuffer());
    }
    ds.SetActiveRecord(active);
    return seen;
  };
  const std::set<const uint8_t*> first = window();
  // Three window buffers and the spare.
  EXPECT_EQ(first.size(), 4u);
  // A fixed seed makes the moves the same in every run.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    // Gives moves from -4 to 4, so some go further than the three-record window.
    ds.MoveBy(static_cast<int32_t>(random() % 9) - 4);
    for (const uint8_t* b : window()) EXPECT_TRUE(first.count(b)) << i;
  }
  link.SetBufferCount(6);
  const std::set<const uint8_t*> grown = window();
  EXPECT_EQ(grown.size(), 7u);
  // Growing adds buffers beside the old ones, so the first four addresses must still be in use.
  for (const uint8_t* b : first) EXPECT_TRUE(grown.count(b));
  EXPECT_EQ(ds.LiveBuffers, 7);
  link.SetBufferCount(2);
  EXPECT_EQ(ds.LiveBuffers, 3);
  // After shrinking to two and the spare, the remaining buffers must be ones that existed before.
  for (const uint8_t* b : window()) EXPECT_TRUE(grown.count(b));
}

// ---- Calculated and lookup fields -------------------------------------------------------------------

TEST(DataSetCalcFields, OffsetsSizesStateAndLookups) {
  // Declared before ds, which keeps a plain pointer to it through the lookup field, so it is
  // destroyed later.
  TVectorDataSet lookup(nullptr, {{u"K", ftInteger, 0}, {u"Label", ftWideString, 12}});
  lookup.Open();
  lookup.AddRowDirect({TOleVariant::FromInteger(10), TOleVariant::FromOleStr(u"ten")});
  lookup.AddRowDirect({TOleVariant::FromInteger(20), TOleVariant::FromOleStr(u"twenty")});

  TVectorDataSet ds(nullptr, IdName());
  // Adding fields by hand stops InternalOpen from creating default ones, so the columns to be used
  // must be listed here.
  ds.AddField(std::make_unique<TField>(u"ID", ftInteger));
  ds.AddField(std::make_unique<TField>(u"Name", ftString, 10));
  TField& c4 = ds.AddField(std::make_unique<TField>(u"C4", ftInteger, 0, fkCalculated));
  TField& c10 = ds.AddField(std::make_unique<TField>(u"C10", ftString, 9, fkCalculated));
  TField& c8 = ds.AddField(std::make_unique<TField>(u"C8", ftFloat, 0, fkCalculated));
  TField& lk = ds.AddField(std::make_unique<TField>(u"L", ftWideString, 12, fkLookup));
  lk.LookupDataSet = &lookup;
  lk.KeyFields = u"ID";
  lk.LookupKeyFields = u"K";
  lk.LookupResultField = u"Label";
  // Only checked to be above zero, because the number of runs depends on how often records are
  // read into buffers.
  int32_t calcRuns = 0;
  ds.OnCalcFields = [&](TDataSet* d) {
    ++calcRuns;
    EXPECT_EQ(d->GetState(), dsCalcFields);
    const int32_t id = d->FieldByName(u"ID").GetAsInteger();
    d->FieldByName(u"C4").SetAsInteger(id * 2);
    d->FieldByName(u"C10").SetAsString(u"c" + platform::IntToStr(id));
    d->FieldByName(u"C8").SetAsFloat(id / 4.0);
  };
  ds.Open();
  EXPECT_EQ(c4.GetDataSize(), 4);
  EXPECT_EQ(c10.GetDataSize(), 10);
  EXPECT_EQ(c8.GetDataSize(), 8);
  // Each calculated field takes one null byte plus its value. C4 uses 1 + 4, so C10 starts at 5;
  // C10 uses 1 + 10, so C8 starts at 16; C8 uses 1 + 8, so the lookup starts at 25.
  EXPECT_EQ(c4.GetOffset(), 0);
  EXPECT_EQ(c10.GetOffset(), 5);
  EXPECT_EQ(c8.GetOffset(), 16);
  EXPECT_EQ(lk.GetOffset(), 25);
  // The lookup value takes 26 bytes, two for each of 12 characters and the terminator, and its
  // null byte makes the total 52.
  EXPECT_EQ(ds.GetCalcFieldsSize(), 25 + 26 + 1);
  // No column stands behind a calculated field, so it has no column number.
  EXPECT_EQ(c4.GetFieldNo(), -1);

  ds.AddRowDirect({TOleVariant::FromInteger(20), TOleVariant::FromOleStr(u"a")});
  ds.AddRowDirect({TOleVariant::FromInteger(7), TOleVariant::FromOleStr(u"b")});
  ds.First();
  EXPECT_GT(calcRuns, 0);
  EXPECT_EQ(c4.GetAsInteger(), 40);
  EXPECT_EQ(c10.GetAsString(), u"c20");
  EXPECT_DOUBLE_EQ(c8.GetAsFloat(), 5.0);
  EXPECT_EQ(lk.GetValue(), TOleVariant::FromOleStr(u"twenty"));
  ds.Next();
  // The row's ID is 7, which the lookup dataset doesn't hold, so the field is null and no error is
  // raised.
  EXPECT_TRUE(lk.GetValue().IsNull());
  EXPECT_TRUE(lk.GetIsNull());
  // A change of a data field in edit recalculates.
  ds.Edit();
  ds.FieldByName(u"ID").SetAsInteger(10);
  EXPECT_EQ(lk.GetAsString(), u"ten");
  EXPECT_EQ(c4.GetAsInteger(), 20);
  ds.Cancel();
  // Cancelling brings back ID 7, and the calculated value follows it: 7 * 2 = 14.
  EXPECT_EQ(c4.GetAsInteger(), 14);
}

TEST(DataSetCalcFields, CalcSizesWithoutLookupAre25) {
  TVectorDataSet ds(nullptr, IdName());
  ds.AddField(std::make_unique<TField>(u"ID", ftInteger));
  ds.AddField(std::make_unique<TField>(u"A", ftInteger, 0, fkCalculated));
  ds.AddField(std::make_unique<TField>(u"B", ftString, 9, fkCalculated));
  ds.AddField(std::make_unique<TField>(u"C", ftFloat, 0, fkCalculated));
  ds.Open();
  // 5 + 11 + 9 bytes for the three fields, each with its null byte.
  EXPECT_EQ(ds.GetCalcFieldsSize(), 25);
  EXPECT_EQ(ds.FieldByName(u"c").GetOffset(), 16);
}

TEST(DataSetFields, LookupFieldWithoutItsInformationRefusesToOpen) {
  TVectorDataSet ds(nullptr, IdName());
  ds.AddField(std::make_unique<TField>(u"ID", ftInteger));
  ds.AddField(std::make_unique<TField>(u"L", ftInteger, 0, fkLookup));
  // Neither the lookup dataset nor the key and result names are set.
  EXPECT_THROW(ds.Open(), platform::EDatabaseError);
  EXPECT_FALSE(ds.GetActive());
  EXPECT_EQ(ds.LiveBuffers, 0);
}

TEST(DataSetFields, OnValidateSeesTheNewValueAndCanRefuseIt) {
  TVectorDataSet ds(nullptr, IdName());
  ds.Open();
  ds.AddRowDirect({TOleVariant::FromInteger(1), TOleVariant::FromOleStr(u"a")});
  ds.First();
  TField& id = ds.FieldByName(u"id");
  int32_t seen = 0;
  id.OnValidate = [&](TField* f) {
    // The field already gives the new value here, although SetFieldData validates before it writes
    // to the record.
    seen = f->GetAsInteger();
    if (seen < 0) throw platform::EDatabaseError(u"negative");
  };
  ds.Edit();
  id.SetAsInteger(5);
  EXPECT_EQ(seen, 5);
  EXPECT_THROW(id.SetAsInteger(-1), platform::EDatabaseError);
  // The refused -1 never reached the record, and the earlier 5 is still there to be posted.
  EXPECT_EQ(id.GetAsInteger(), 5);
  EXPECT_TRUE(ds.GetModified());
  ds.Post();
  EXPECT_EQ(ds.ReadRowDirect(0, 0), TOleVariant::FromInteger(5));
}

TEST(DataSetFields, FieldByNameUsesTheEngineCaseRuleNotTheLocale) {
  TVectorDataSet ds(nullptr, {{u"Straße", ftInteger, 0}, {u"ÄRGER", ftInteger, 0}});
  ds.Open();
  EXPECT_EQ(ds.FindField(u"STRASSE"), nullptr);  // no multi-character folding
  EXPECT_NE(ds.FindField(u"STRAßE"), nullptr);
  EXPECT_NE(ds.FindField(u"ärger"), nullptr);
  try {
    ds.FieldByName(u"Missing");
    // Reached only if nothing was raised; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'Missing' not found");
  }
}

TEST(DataSetFields, DateTimeAndTimeStampRoundTripThroughTheNativeForms) {
  TVectorDataSet ds(nullptr, {{u"D", ftDate, 0}, {u"T", ftTime, 0}, {u"DT", ftDateTime, 0}, {u"TS", ftTimeStamp, 0}});
  ds.Open();
  ds.Append();
  const double date = platform::EncodeDate(2015, 8, 3);
  const double time = platform::EncodeTime(13, 14, 15, 678);
  ds.FieldByName(u"D").SetAsDateTime(date);
  ds.FieldByName(u"T").SetAsDateTime(time);
  ds.FieldByName(u"DT").SetAsDateTime(date + time);
  ds.FieldByName(u"TS").SetAsDateTime(date + time);
  ds.Post();
  EXPECT_DOUBLE_EQ(ds.FieldByName(u"D").GetAsDateTime(), date);
  // The tolerance is in days: 1e-9 is about 0.09 milliseconds, so a lost millisecond would still
  // fail.
  EXPECT_NEAR(ds.FieldByName(u"T").GetAsDateTime(), time, 1e-9);
  EXPECT_NEAR(ds.FieldByName(u"DT").GetAsDateTime(), date + time, 1e-9);
  EXPECT_NEAR(ds.FieldByName(u"TS").GetAsDateTime(), date + time, 1e-9);
  EXPECT_EQ(ds.FieldByName(u"D").GetAsString(), u"2015-08-03");
  // The native day number is the TDateTime's days plus 693594.
  int32_t native = 0;
  ASSERT_TRUE(ds.FieldByName(u"D").GetData(&native));
  // 42219 is 3 August 2015 as a TDateTime, so the stored number is 735813.
  EXPECT_EQ(native, 42219 + 693594);
}

// ---- Links ------------------------------------------------------------------------------------------

// A detail dataset that follows its master through a TMasterDataLink.
class DetailDataSet : public TVectorDataSet {
 public:
  DetailDataSet(TComponent* owner) : TVectorDataSet(owner, IdName()), Link(this) {
    // Takes the first linked master field, so the link's field names must be set before the master
    // scrolls.
    Link.OnMasterChange = [this](TMasterDataLink* l) { MasterValues.push_back(l->GetFields()[0]->GetAsInteger()); };
    Link.OnMasterDisable = [this](TMasterDataLink*) { ++Disables; };
  }
  // Closes while Link still exists. The members are destroyed before the base destructor runs, and
  // GetDataSource reads Link.
  ~DetailDataSet() override {
    Destroying();
    Close();
  }
  TDataSource* GetDataSource() const override { return Link.GetDataSource(); }
  void SetMasterSource(TDataSource* source) {
    // Checked before the link is changed, so a refused source leaves the old one in place.
    if (IsLinkedTo(source)) DatabaseError(dbconsts::SCircularDataLink, this);
    Link.SetDataSource(source);
  }
  TMasterDataLink Link;
  std::vector<int32_t> MasterValues;
  int32_t Disables = 0;
};

TEST(DataLinks, DetailFollowsEveryMasterScroll) {
  TVectorDataSet master(nullptr, IdName());
  master.Open();
  for (int32_t id = 1; id <= 4; ++id) master.AddRowDirect({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(u"m")});
  master.First();
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  DetailDataSet detail(nullptr);
  detail.Link.SetFieldNames(u"ID");
  detail.SetMasterSource(&source);
  detail.Open();
  detail.Link.SetFieldNames(u"Id");  // a change of names re-reads the fields even when equal by case
  // Drops what was heard during the setup, so only the five moves below count.
  detail.MasterValues.clear();
  master.Next();
  master.Next();
  master.Prior();
  master.Last();
  master.First();
  // Starting on 1, the moves reach 2, 3, 2, 4 and 1, and the detail hears each one once.
  EXPECT_EQ(detail.MasterValues, (std::vector<int32_t>{2, 3, 2, 4, 1}));
  master.Close();
  EXPECT_EQ(detail.Disables, 1);
  EXPECT_TRUE(detail.Link.GetFields().empty());
}

TEST(DataLinks, IsLinkedToRefusesACircle) {
  DetailDataSet a(nullptr), b(nullptr);
  TDataSource srcA(nullptr), srcB(nullptr);
  srcA.SetDataSet(&a);
  srcB.SetDataSet(&b);
  a.SetMasterSource(&srcB);  // A follows B
  EXPECT_TRUE(a.IsLinkedTo(&srcA));
  // srcA shows A, A follows srcB, and srcB shows B, so the search gets back to B.
  EXPECT_TRUE(b.IsLinkedTo(&srcA));  // B -> A -> B would close a circle
  try {
    b.SetMasterSource(&srcA);
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Circular datalinks are not allowed");
  }
  EXPECT_EQ(b.GetDataSource(), nullptr);
  // srcB showing A while A follows srcB is the same circle, refused by the source.
  EXPECT_THROW(srcB.SetDataSet(&a), platform::EDatabaseError);
  EXPECT_EQ(srcB.GetDataSet(), &b);
}

TEST(DataLinks, FreeingAnOwnerClearsLinksToItsChildren) {
  // The form frees its components in an order set by their creation, so both orders are tried:
  // source and master must each cope with the other going first.
  for (const bool sourceFirst : {true, false}) {
    auto* form = new TComponent(nullptr);
    TDataSource* source = nullptr;
    TVectorDataSet* master = nullptr;
    if (sourceFirst) source = new TDataSource(form);
    master = new TVectorDataSet(form, IdName());
    if (!sourceFirst) source = new TDataSource(form);
    auto* detail = new DetailDataSet(form);
    source->SetName(u"Src");
    master->SetName(u"Master");
    source->SetDataSet(master);
    detail->Link.SetFieldNames(u"ID");
    detail->SetMasterSource(source);
    master->Open();
    detail->Open();
    // Not a component, so the form doesn't own it; freeing the source has to clear the link's
    // pointer.
    CountingLink outside;  // a link that outlives everything of the form
    outside.SetDataSource(source);
    EXPECT_EQ(form->GetComponentCount(), 3);
    delete form;  // frees the detail, then master and source in the order made; ASan watches
    EXPECT_EQ(outside.GetDataSource(), nullptr);
    EXPECT_FALSE(outside.GetActive());
  }
}

TEST(Components, OwnerFreesLastFirstAndFreeNotificationsArrive) {
  std::vector<String> freed;
  class Probe : public TComponent {
   public:
    Probe(TComponent* owner, String name, std::vector<String>& log) : TComponent(owner), FLog(log) { SetName(name); }
    ~Probe() override { FLog.push_back(GetName()); }
    void Notification(TComponent* c, TOperation op) override {
      TComponent::Notification(c, op);
      // Notices about other components are ignored, and clearing the pointer keeps the watcher
      // from using a freed one.
      if (op == opRemove && c == Watched) {
        Watched = nullptr;
        FLog.push_back(GetName() + u" heard");
      }
    }
    TComponent* Watched = nullptr;
   private:
    std::vector<String>& FLog;
  };
  auto* owner = new TComponent(nullptr);
  auto* a = new Probe(owner, u"a", freed);
  new Probe(owner, u"b", freed);
  // Has no owner, so deleting the owner doesn't free it and it is still there to hear the notice.
  // Its own name is logged only after the comparison.
  Probe watcher(nullptr, u"w", freed);
  watcher.Watched = a;
  a->FreeNotification(&watcher);
  delete owner;
  // b was made last and goes first. a logs its name in its own destructor, and the watcher hears
  // of it afterwards, from the base class destructor.
  EXPECT_EQ(freed, (std::vector<String>{u"b", u"a", u"w heard"}));
}

TEST(DatabaseErrors, NameThenMessageOrMessageAlone) {
  TComponent q1(nullptr);
  q1.SetName(u"Q1");
  try {
    DatabaseError(u"msg", &q1);
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Q1: msg");
  }
  // Without a name there is nothing to put in front, so neither a colon nor a space may appear.
  TComponent unnamed(nullptr);
  try {
    DatabaseError(u"msg", &unnamed);
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"msg");
  }
  TVectorDataSet ds(nullptr, IdName());
  ds.SetName(u"T1");
  try {
    // The dataset was never opened, so the move is refused, and the message carries the dataset's
    // name.
    ds.Next();
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"T1: Cannot perform this operation on a closed dataset");
  }
}

}  // namespace
}  // namespace vdb
