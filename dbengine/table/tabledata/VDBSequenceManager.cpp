/*
 * Keeps a table set's sequence definitions and hands out their values. The shared position is the
 * definition's LastValue; the value a session last obtained is stored in that session under the
 * sequence's name. The GetNextVal overloads update both, while GetLastVal reads just the session's
 * value, so other sessions' calls do not change its answer.
 */
#include "dbengine/table/tabledata/VDBSequenceManager.h"

#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgSequenceNotFound = 63948;
constexpr int32_t kMsgNoSequenceLastValue = 63949;
}  // namespace

// The number is added to base, not to the previous try, so the name does not grow: if "A" is
// taken, the next try may be "A17". It repeats until isTaken answers false.
String MakeFreeName(const String& base, const std::function<bool(const String&)>& isTaken) {
  String name = base;
  while (isTaken(name)) name = base + platform::IntToStr(platform::SharedRandom(65535));
  return name;
}

TVDBSequenceDef* TVDBBaseSequenceManager::GetOrCreateSequenceDefByName(const String& name) {
  if (TVDBSequenceDef* def = FSequenceDefs.GetSequenceDefByName(name)) return def;
  auto def = std::make_unique<TVDBSequenceDef>();
  def->SetName(name);
  def->SetObjectID(FDatabaseData->GetNewObjectId());
  TVDBSequenceDef* result = def.get();
  FSequenceDefs.Add(std::move(def));
  return result;
}

String TVDBBaseSequenceManager::GenerateSequenceName(bool autoinc, const String& columnName,
                                                     const String& tableName) const {
  // For column ID of table T this gives "$S_Autoinc$T$ID", or "$S_Linked$T$ID" when autoinc is
  // false.
  const String base = String(u"$") + (autoinc ? u"S_Autoinc" : u"S_Linked") + u"$" + tableName + u"$" + columnName;
  return MakeFreeName(base, [this](const String& n) { return FSequenceDefs.GetDefByName(n) != nullptr; });
}

// nativeCode tells the callers apart in the error; the message is the same for all of them.
TVDBSequenceDef* TVDBBaseSequenceManager::Find(int32_t sequenceID, int32_t nativeCode) const {
  auto* def = static_cast<TVDBSequenceDef*>(FSequenceDefs.GetDefByObjectId(sequenceID));
  if (def == nullptr) RaiseVDBError(nativeCode, kMsgSequenceNotFound, {sequenceID});
  return def;
}

TVDBSequenceDef* TVDBBaseSequenceManager::GetSequenceDef(int32_t sequenceID) const { return Find(sequenceID, 30013); }

int64_t TVDBBaseSequenceManager::GetNextVal(TVDBBaseSession* session, int32_t sequenceID) {
  return GetNextVal(session, sequenceID, nullptr);
}

int64_t TVDBBaseSequenceManager::GetNextVal(TVDBBaseSession* session, int32_t sequenceID,
                                            const std::function<void(int64_t)>& check) {
  TVDBSequenceDef* def = Find(sequenceID, 30010);
  const int64_t last = def->LastValue;
  const int64_t value = def->GetNextVal();
  if (check) {
    try {
      check(value);
    } catch (...) {
      // The definition has already moved on when check runs. If check refuses the value, LastValue
      // is put back and the session's value stays unchanged, so the same number can be handed out
      // again.
      def->LastValue = last;
      throw;
    }
  }
  session->SetSequenceValue(def->GetName(), value);
  return value;
}

void TVDBBaseSequenceManager::GetNextVal(TVDBBaseSession* session, int32_t sequenceID, int64_t value) {
  TVDBSequenceDef* def = Find(sequenceID, 12296);
  // LastValue moves only in the direction of the increment. At 10 with increment 1, 15 moves it to
  // 15 and 7 leaves it; with increment -1, 7 moves it. The session records the given value either
  // way.
  if (def->Increment > 0 ? value > def->LastValue : value < def->LastValue) def->LastValue = value;
  session->SetSequenceValue(def->GetName(), value);
}

int64_t TVDBBaseSequenceManager::GetLastVal(TVDBBaseSession* session, int32_t sequenceID) const {
  TVDBSequenceDef* def = Find(sequenceID, 30011);
  // The cast gives null both when the session has nothing under this name and when the object
  // there is of another kind; both raise 30012.
  auto* named = dynamic_cast<TVDBSessionNamedObjectSequenceValue*>(session->GetNamedObject(def->GetName()));
  if (named == nullptr) RaiseVDBError(30012, kMsgNoSequenceLastValue, {def->GetName()});
  return named->GetValue();
}

}  // namespace vdb
