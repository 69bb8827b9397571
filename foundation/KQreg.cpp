/*
 * Keeps one typed setting in memory in step with a registry value, and builds a question dialog
 * with a remembered answer on top of it. Getters check the type and then let CheckReading decide
 * whether memory is refreshed; setters change memory first and then let CheckWriting store it.
 * Read and Write open the key and hand over to ReadValue and WriteValue, which choose the registry
 * form from ftType. The dialog part uses the same integer value: DoRequester returns a stored
 * answer or shows the form.
 */
#include "foundation/KQreg.h"

#include <memory>

#include "foundation/KQdlgFrm.h"
#include "foundation/KQfile.h"
#include "platform/Exceptions.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {

using platform::KEY_READ;

namespace {

constexpr double kSecondsPerDay = 86400.0;

// The key path from the root, whatever form the caller gave.
String AbsoluteKey(const String& key) { return key.empty() || key[0] != u'\\' ? u"\\" + key : key; }

// The handle to work with: the caller's, or a fresh one owned here.
TRegistry& UseHandle(TRegistry* given, std::unique_ptr<TRegistry>& own, uint32_t access) {
  // A caller's handle stays the caller's. A fresh one belongs to own, which must therefore outlive
  // the returned reference.
  if (given) return *given;
  own = std::make_unique<TRegistry>(access);
  return *own;
}

bool OpenKeyOf(TRegistry& reg, RegRoot root, const String& key, bool create) {
  // The root is compared as well as the key, because the same path can exist under both roots and
  // IsCurrentKey is given only the path.
  if (reg.GetRootKey() != root) reg.SetRootKey(root);
  return reg.IsCurrentKey(key) || reg.OpenKey(AbsoluteKey(key), create);
}

}  // namespace

// The public constructors delegate here, then set default and current value alike. dtLastRead
// stays 0, so the first getter reads even with interval -1.
TKQReg::TKQReg(String key, String entry, RegRoot root, Integer readInterval, TFieldType type)
    : hkRoot(root), sKey(std::move(key)), sEntry(std::move(entry)), ftType(type), lReadInterval(readInterval) {}

TKQReg::TKQReg(String key, String entry, String def, RegRoot root, Integer readInterval)
    : TKQReg(std::move(key), std::move(entry), root, readInterval, TFieldType::ftString) {
  sDefValue = std::move(def);
  sValue = sDefValue;
}

// Needed for literals: without this overload a char16_t pointer would convert to bool before
// String and create a Boolean setting. Null becomes an empty default.
TKQReg::TKQReg(String key, String entry, const char16_t* def, RegRoot root, Integer readInterval)
    : TKQReg(std::move(key), std::move(entry), String(def ? def : u""), root, readInterval) {}

TKQReg::TKQReg(String key, String entry, Integer def, RegRoot root, Integer readInterval)
    : TKQReg(std::move(key), std::move(entry), root, readInterval, TFieldType::ftInteger) {
  iDefValue = iValue = def;
}

TKQReg::TKQReg(String key, String entry, double def, RegRoot root, Integer readInterval)
    : TKQReg(std::move(key), std::move(entry), root, readInterval, TFieldType::ftFloat) {
  dDefValue = dValue = def;
}

TKQReg::TKQReg(String key, String entry, bool def, RegRoot root, Integer readInterval)
    : TKQReg(std::move(key), std::move(entry), root, readInterval, TFieldType::ftBoolean) {
  bDefValue = bValue = def;
}

TKQReg::TKQReg(String key, String entry, const StringList& def, RegRoot root, Integer readInterval)
    : TKQReg(std::move(key), std::move(entry), root, readInterval, TFieldType::ftMemo) {
  slDefValue = def;
  slValue = def;
}

// ---- Value properties ---------------------------------------------------------------------------

void TKQReg::CheckType(bool fits, const char16_t* typeText) const {
  if (!fits) throw platform::Exception(u"Reg-Value " + sEntry + u" is no " + typeText + u".");
}

namespace {
bool IsText(TFieldType t) { return t == TFieldType::ftString || t == TFieldType::ftFixedChar; }
// Both types live in dValue, so the float and date-time accessors are interchangeable. The
// constructors only produce ftFloat; ftDateTime has to be set through ftType.
bool IsFloat(TFieldType t) { return t == TFieldType::ftFloat || t == TFieldType::ftDateTime; }
}  // namespace

String TKQReg::GetAsString() {
  CheckType(IsText(ftType), u"String");
  CheckReading();
  return sValue;
}

void TKQReg::SetAsString(const String& value) {
  CheckType(IsText(ftType), u"String");
  // Memory changes even when the write is then refused. With interval 0 the next getter reads
  // again, so an unwritten value gives way to the stored one or the default as soon as the key
  // opens.
  sValue = value;
  CheckWriting();
}

Integer TKQReg::GetAsInteger() {
  CheckType(ftType == TFieldType::ftInteger, u"Integer");
  CheckReading();
  return iValue;
}

void TKQReg::SetAsInteger(Integer value) {
  CheckType(ftType == TFieldType::ftInteger, u"Integer");
  iValue = value;
  CheckWriting();
}

double TKQReg::GetAsFloat() {
  CheckType(IsFloat(ftType), u"Float");
  CheckReading();
  return dValue;
}

void TKQReg::SetAsFloat(double value) {
  CheckType(IsFloat(ftType), u"Float");
  dValue = value;
  CheckWriting();
}

bool TKQReg::GetAsBoolean() {
  CheckType(ftType == TFieldType::ftBoolean, u"Boolean");
  CheckReading();
  return bValue;
}

void TKQReg::SetAsBoolean(bool value) {
  CheckType(ftType == TFieldType::ftBoolean, u"Boolean");
  bValue = value;
  CheckWriting();
}

TDateTime TKQReg::GetAsDateTime() {
  CheckType(IsFloat(ftType), u"DateTime");
  CheckReading();
  return dValue;
}

void TKQReg::SetAsDateTime(TDateTime value) {
  CheckType(IsFloat(ftType), u"DateTime");
  dValue = value;
  CheckWriting();
}

// Edits made through the returned reference bypass CheckWriting and reach the registry only with a
// later write. A later read that opens the key replaces the contents.
StringList& TKQReg::GetAsStringlist() {
  CheckType(ftType == TFieldType::ftMemo, u"Stringlist");
  CheckReading();
  return slValue;
}

void TKQReg::SetAsStringlist(const StringList& value) {
  CheckType(ftType == TFieldType::ftMemo, u"Stringlist");
  slValue = value;
  CheckWriting();
}

// ---- Reading and writing ------------------------------------------------------------------------

String TKQReg::EntryName(size_t index) const {
  return index == 0 ? sEntry : sEntry + u"_" + platform::IntToStr(static_cast<int64_t>(index));
}

bool TKQReg::ReadValue(TRegistry& reg) {
  // For a list this tests the name of its first line, so a list stored with no lines counts as not
  // found.
  if (!reg.ValueExists(sEntry)) return false;
  switch (ftType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: {
      String text = reg.ReadString(sEntry);
      sValue = bScramble ? UnscrambleString(text) : text;
      break;
    }
    case TFieldType::ftInteger: iValue = reg.ReadInteger(sEntry); break;
    case TFieldType::ftBoolean: bValue = reg.ReadBool(sEntry); break;
    case TFieldType::ftFloat:
    case TFieldType::ftDateTime: dValue = reg.ReadFloat(sEntry); break;
    case TFieldType::ftMemo: {
      // Lines are collected aside and moved in at the end, so a read that raises half-way leaves
      // slValue whole.
      StringList list;
      for (size_t i = 0;; ++i) {
        String name = EntryName(i);
        // The first missing name ends the list: with Entry, Entry_1 and Entry_3 stored, two lines
        // are read.
        if (!reg.ValueExists(name)) break;
        String text = reg.ReadString(name);
        list.push_back(bScramble ? UnscrambleString(text) : text);
      }
      slValue = std::move(list);
      break;
    }
    default: return false;
  }
  return true;
}

bool TKQReg::OpenForRead(TRegistry& reg, RegRoot root) { return OpenKeyOf(reg, root, sKey, false); }

bool TKQReg::Read(TRegistry* given) {
  if (!bIsInRegistry) return false;
  std::unique_ptr<TRegistry> own;
  TRegistry& reg = UseHandle(given, own, KEY_READ);
  bool found = false;
  RegRoot roots[2] = {hkRoot, HKEY_LOCAL_MACHINE};
  for (int attempt = 0; attempt < 2 && !found; ++attempt) {
    // The second pass is for the machine root; it is skipped when not wanted or when it would
    // repeat the first.
    if (attempt == 1 && (!bCheckAlsoHKLM || hkRoot == HKEY_LOCAL_MACHINE)) break;
    // A key that does not open leaves dtLastRead alone too, so a setting never read so far is
    // tried again at the next getter.
    if (!OpenForRead(reg, roots[attempt])) continue;
    found = ReadValue(reg);
    // The key is there but the value is not, so the default replaces what memory held. A hit under
    // the machine root in the next pass still overwrites it.
    if (!found) SetDefault();
    // Stamped even when the value was missing, so that interval -1 does not search again at each
    // getter.
    dtLastRead = platform::Now();
  }
  return found;
}

void TKQReg::CheckReading() {
  if (!bIsInRegistry) return;
  // A date-time difference counts in days. With interval 30, a difference of 0.00025 is 21.6
  // seconds and not due, while 0.0004 is 34.56 seconds and due. A negative interval leaves only
  // the first read.
  bool due = dtLastRead == 0 || lReadInterval == 0 ||
             (lReadInterval > 0 && (platform::Now() - dtLastRead) * kSecondsPerDay >= lReadInterval);
  if (due) Read(nullptr);
}

void TKQReg::WriteValue(TRegistry& reg) {
  switch (ftType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: reg.WriteString(sEntry, bScramble ? ScrambleString(sValue) : sValue); break;
    case TFieldType::ftInteger: reg.WriteInteger(sEntry, iValue); break;
    case TFieldType::ftBoolean: reg.WriteBool(sEntry, bValue); break;
    case TFieldType::ftFloat:
    case TFieldType::ftDateTime: reg.WriteFloat(sEntry, dValue); break;
    case TFieldType::ftMemo: {
      for (size_t i = 0; i < slValue.size(); ++i) {
        reg.WriteString(EntryName(i), bScramble ? ScrambleString(slValue[i]) : slValue[i]);
      }
      // Names after the last entry belong to an older, longer list.
      for (size_t i = slValue.size(); reg.ValueExists(EntryName(i)); ++i) {
        if (!reg.DeleteValue(EntryName(i))) break;
      }
      break;
    }
    default: break;
  }
}

bool TKQReg::Write(TRegistry* given) {
  if (bReadOnly || !bIsInRegistry) return false;
  std::unique_ptr<TRegistry> own;
  // lAccess applies only to a fresh handle; a given one keeps the rights it was opened with.
  TRegistry& reg = UseHandle(given, own, static_cast<uint32_t>(lAccess));
  if (!OpenKeyOf(reg, hkRoot, sKey, true)) return false;
  WriteValue(reg);
  return true;
}

void TKQReg::CheckWriting() {
  if (bIsInRegistry && bWriteAtOnce) Write(nullptr);
}

bool TKQReg::WriteWithFallback(TRegistry* reg, bool& bTryHKLM) {
  // The destructor puts the root back on each way out, including an exception raised by Write.
  struct RestoreRoot {
    TKQReg& self;
    RegRoot saved;
    ~RestoreRoot() { self.hkRoot = saved; }
  } restore{*this, hkRoot};
  if (hkRoot == HKEY_LOCAL_MACHINE && !bTryHKLM) hkRoot = HKEY_CURRENT_USER;
  bool ok = Write(reg);
  // The root is still the machine root here only if that was really tried. If the user root then
  // succeeds, the cleared flag sends later calls sharing it straight there; if both fail, as for a
  // read-only setting, the flag stays set.
  if (!ok && hkRoot == HKEY_LOCAL_MACHINE) {
    hkRoot = HKEY_CURRENT_USER;
    ok = Write(reg);
    if (ok) bTryHKLM = false;
  }
  return ok;
}

// Changes memory only; storing the default takes a separate write, as in IniAction 3.
void TKQReg::SetDefault() {
  switch (ftType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: sValue = sDefValue; break;
    case TFieldType::ftInteger: iValue = iDefValue; break;
    case TFieldType::ftBoolean: bValue = bDefValue; break;
    case TFieldType::ftFloat:
    case TFieldType::ftDateTime: dValue = dDefValue; break;
    case TFieldType::ftMemo: slValue = slDefValue; break;
    default: break;
  }
}

bool TKQReg::IniAction(Integer iActionType, TRegistry* reg) {
  // Having nothing to do counts as success here, whereas Read and Write return false for such a
  // setting.
  if (!bIsInRegistry) return true;
  switch (iActionType) {
    case 0:
      // The result is ignored on purpose of the next step: a value missing from an existing key
      // has become the default in memory, and Write then creates the entry with it.
      Read(reg);
      return Write(reg);
    case 1: return Read(reg);
    case 2: return bWriteAtOnce ? true : Write(reg);
    case 3:
      SetDefault();
      return Write(reg);
    default: return false;
  }
}

// The value in memory and dtLastRead stay as they are, and a missing key is not created just to
// delete from it.
bool TKQReg::Delete(TRegistry* given) {
  if (bReadOnly || !bIsInRegistry) return false;
  std::unique_ptr<TRegistry> own;
  TRegistry& reg = UseHandle(given, own, static_cast<uint32_t>(lAccess));
  if (!OpenKeyOf(reg, hkRoot, sKey, false)) return false;
  return reg.ValueExists(sEntry) && reg.DeleteValue(sEntry);
}

// Looks at the registry itself through its own read handle, regardless of bIsInRegistry, and
// leaves the value in memory alone.
bool TKQReg::Exists() {
  TRegistry reg(KEY_READ);
  if (OpenKeyOf(reg, hkRoot, sKey, false) && reg.ValueExists(sEntry)) return true;
  if (!bCheckAlsoHKLM || hkRoot == HKEY_LOCAL_MACHINE) return false;
  reg.CloseKey();
  return OpenKeyOf(reg, HKEY_LOCAL_MACHINE, sKey, false) && reg.ValueExists(sEntry);
}

bool TKQReg::IsPathWritable() {
  if (bReadOnly || !bIsInRegistry) return false;
  bool existed = false;
  {
    TRegistry probe(KEY_READ);
    existed = OpenKeyOf(probe, hkRoot, sKey, false) && probe.ValueExists(sEntry);
  }
  TRegistry reg(static_cast<uint32_t>(lAccess));
  // Opening with the write rights is the test itself. Since creation is allowed, a key that was
  // missing exists afterwards.
  if (!OpenKeyOf(reg, hkRoot, sKey, true)) return false;
  if (!existed && reg.ValueExists(sEntry)) reg.DeleteValue(sEntry);
  return true;
}

// ---- Question dialog ----------------------------------------------------------------------------

void TKQRegDlg::Init() {
  // Only the dialog's options and texts are reset; the remembered answer and the registry settings
  // are kept.
  iDialogType = kDialogOk;
  iImageType = kImageInfo;
  sTextOk = u"Ok";
  sTextCancel = u"Abbruch";
  sTextYes = u"Ja";
  sTextNo = u"Nein";
  sTextCaption = u"Quintor";
  sTextInfo = u"Are you sure?";
  sTextInfo2.clear();
  sTextAskAgain = u"Antwort merken und nicht mehr anzeigen";
  iFocusOn = 1;
  bAllowByeBye = true;
  // This value, -2, equals none of the answer codes, not even kAnswerNone at -1, so it can stand
  // for no restriction.
  iAllowPermanentOnlyAnswer = kNoAnswerRestriction;
  iNotAllowPermanentAnswer = kNoAnswerRestriction;
  frmParent = nullptr;
}

Integer TKQRegDlg::DoRequester(bool bAllowBye) {
  if (bAllowBye) {
    // Goes through the type check, so an object built with a non-integer default raises here. A
    // stored 3 is returned as Yes without a dialog; 0 or -1 lets the question appear.
    Integer stored = GetAsInteger();
    if (stored >= 1) return stored;
  }
  bAllowByeBye = bAllowBye;
  TFormKQDialog form;
  form.FormCreate();
  // The form works from this object, so the texts, options and bAllowByeBye must be set before
  // this call.
  form.InitDialog(this);
  return form.ShowModal();
}

bool TKQRegDlg::QuestionYes(const String& sCaption, const String& sQuestion, bool bAllowBye,
                            platform::WindowRef frm) {
  sTextCaption = sCaption;
  sTextInfo = sQuestion;
  iDialogType = kDialogYesNo;
  iImageType = kImageQuestion;
  frmParent = frm;
  // A remembered No, stored as 4, gives false without asking; Cancel or any other result also
  // counts as not Yes.
  return DoRequester(bAllowBye) == kAnswerYes;
}

// Common path of Info, Warn and Error. They share the object's single remembered value, so with
// bAllowBye an answer stored for one also silences the others. The fields set here stay set after
// the call.
Integer TKQRegDlg::Show(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm,
                        Integer imageType) {
  sTextCaption = sCaption;
  sTextInfo = sInfo;
  frmParent = frm;
  iDialogType = kDialogOk;
  iImageType = imageType;
  return DoRequester(bAllowBye);
}

Integer TKQRegDlg::Info(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm) {
  return Show(sCaption, sInfo, bAllowBye, frm, kImageInfo);
}

Integer TKQRegDlg::Warn(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm) {
  return Show(sCaption, sInfo, bAllowBye, frm, kImageWarn);
}

Integer TKQRegDlg::Error(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm) {
  return Show(sCaption, sInfo, bAllowBye, frm, kImageError);
}

}  // namespace brv
