// The expression parser and evaluator over any text. Byte 0 holds flags: bit 0 parses a value
// expression (else a filter), bit 1 turns three-valued logic off, bit 2 asks for case-insensitive
// comparison, bit 3 reads the rest as UTF-16LE (else as Windows-1252 text). The text is parsed over
// a cursor with one record (integer, text, wide text, logical and date fields, some NULL), then
// evaluated as a value and as a condition (twice, and as a group of rows for aggregates), copied,
// and the copy evaluated again. A copy made before any evaluation (and not bound again) gives what
// the original gives (the same value, or the same error), unless the text asks for random numbers
// or the clock. Every
// failure must be an exception of the platform family
// (EVDBException, EAbstractError for node kinds evaluated by another layer, conversion errors).
// The engine memory manager has a limit, so that texts such as REPEAT('x', 100000000) fail with the
// memory-limit error instead of taking the machine's memory.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "VdbFuzzCommon.h"
#include "dbengine/sql/expr/VDBExpressions.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Require;

namespace {

class FuzzCursor : public TVDBCursor {
 public:
  FuzzCursor() {
    const struct {
      const char16_t* name;
      TVDBAdvancedFieldType type;
      int32_t size;
    } fields[] = {{u"a", aftInteger, 0}, {u"b", aftLargeint, 0}, {u"s", aftString, 12}, {u"w", aftWideString, 12},
                  {u"l", aftBoolean, 0}, {u"d", aftDate, 0},     {u"n", aftInteger, 0}, {u"x", aftDouble, 0}};
    for (const auto& f : fields) {
      TVDBFieldDef* def = GetFieldDefs()->AddCreated();
      def->SetName(f.name);
      def->SetFieldDefDataType(f.type, f.size);
    }
    GetFieldDefs()->RecalcFieldOffsets();
    SetRecordBufferSize(GetFieldDefs()->GetMemoryRecordBufferSize());
    buffer = AllocateRecordBuffer();
    InternalInitRecord(buffer, false);
    SetCurrentRecordBuffer(buffer);
    TVDBVariant v(bftSignedInt32);
    v.SetAsInteger(7);
    SetFieldValue(v, 0, true, buffer);
    TVDBVariant s(bftVarchar);
    s.SetAsString("Settings");
    SetFieldValue(s, 2, true, buffer);
    TVDBVariant w(bftWideVarchar);
    w.SetAsWideString(u"\u0100bc");
    SetFieldValue(w, 3, true, buffer);
    TVDBVariant l(bftLogical);
    l.SetAsBoolean(true);
    SetFieldValue(l, 4, true, buffer);
    TVDBVariant x(bftDouble);
    x.SetAsDouble(2.5);
    SetFieldValue(x, 7, true, buffer);
  }
  ~FuzzCursor() override { FreeRecordBuffer(buffer); }
  void* buffer = nullptr;
};

void Evaluate(TVDBExpression& e) {
  vdbfuzz::Guard([&] {
    TVDBVariant* v = e.GetValue(true);
    Require(e.IsEmpty() == (v == nullptr));
  });
  vdbfuzz::Guard([&] { (void)e.GetResult(); });
  vdbfuzz::Guard([&] { (void)e.GetDataType(); });
  vdbfuzz::Guard([&] { (void)e.GetDataSize(); });
  // Function nodes: a second evaluation (running totals go on), and a group of two rows for the
  // aggregates.
  vdbfuzz::Guard([&] { (void)e.GetValue(true); });
  vdbfuzz::Guard([&] {
    e.Init();
    e.Accumulate(1);
    e.Accumulate(2);
    (void)e.GetValue(true);
  });
}

// What one first evaluation gives: the error code, or the value's null state, type and text.
struct Outcome {
  int32_t code = 0;  // -1 for an error other than EVDBException
  bool null = true;
  TVDBBaseFieldType type = bftUnknown;
  String text;
  bool operator==(const Outcome&) const = default;
};

Outcome FirstValue(TVDBExpression& e) {
  Outcome o;
  try {
    const TVDBVariant* v = e.GetValue(true);
    if (v != nullptr && !v->IsNull()) {
      o.null = false;
      o.type = v->GetDataType();
      vdbfuzz::Guard([&] { o.text = v->GetAsWideString(); });
    }
  } catch (const EVDBException& x) {
    o.code = x.NativeError;
  } catch (const platform::Exception&) {
    o.code = -1;
  }
  return o;
}

// Texts whose value may change between two evaluations: random numbers and the clock.
bool MayChangeByItself(const String& text) {
  std::string upper;
  for (char16_t c : text) upper += static_cast<char>(c < 128 ? std::toupper(static_cast<int>(c)) : '?');
  for (const char* word : {"RAND", "NOW", "SYSDATE", "CURRENT"})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

constexpr int32_t kMemoryLimitExceeded = 30004;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  const uint8_t flags = data[0];
  String text;
  if (flags & 8) {
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(platform::GetLE16(data + i));
  } else {
    text = platform::Win1252ToUtf16(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  static FuzzCursor cursor;
  // Everything of this input (declared after the guard, so gone before it) uses the limited manager.
  struct LimitedMemory {
    TVDBMemoryManager* saved = EngineMemoryManager;
    LimitedMemory() {
      static TVDBMemoryManager limited(int64_t(64) << 20);
      EngineMemoryManager = &limited;
    }
    ~LimitedMemory() { EngineMemoryManager = saved; }
  } limitedMemory;
  TVDBExpression e(nullptr, nullptr);
  e.SetTrueFalseNullLogic((flags & 2) == 0);
  const bool parsed = vdbfuzz::Guard([&] {
    if (flags & 1) {
      TVDBLexer lexer(text, nullptr);
      if (!lexer.GetNextCommand()) return;
      e.SetCursor(&cursor);
      e.SetCaseInsensitive((flags & 4) != 0);
      e.ParseForValueExpression(&lexer);
    } else {
      e.ParseForFilter(&cursor, text, (flags & 4) != 0, false);
    }
  });
  if (!parsed) return 0;
  {
    // Not bound again: binding takes the cursor's case rule in place of the parsed one.
    TVDBExpression fresh(nullptr, nullptr);
    if (vdbfuzz::Guard([&] { fresh.Assign(&e, true); }) && !MayChangeByItself(text)) {
      const Outcome original = FirstValue(e);
      const Outcome copied = FirstValue(fresh);
      // Both values are held at once: one may meet the memory limit the other did not.
      if (original.code != kMemoryLimitExceeded && copied.code != kMemoryLimitExceeded) Require(original == copied);
    }
  }
  Evaluate(e);
  TVDBExpression copy(nullptr, nullptr);
  if (vdbfuzz::Guard([&] {
        copy.Assign(&e, true);
        copy.AssignCursor(&cursor);
      })) {
    e.FreeRootExprNode();
    Evaluate(copy);
  }
  return 0;
}
