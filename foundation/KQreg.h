// KQreg: one typed setting kept in the registry (TKQReg) and the question dialog whose answer can be
// remembered in such a setting (TKQRegDlg).
//
// A TKQReg holds its value in memory. The registry is read lazily by the value getters (as the read
// interval says) and written by every setter while WriteAtOnce is set; IniAction, Read and Write do
// it on request. Registry forms: a string as REG_SZ, an integer or Boolean as a double word, a float
// or date-time as 8 bytes of binary data holding the IEEE 754 double, a string list as the string
// values Entry, Entry_1, Entry_2, ... With Scramble, strings and list entries are stored scrambled.
//
// Errors: a getter or setter of the wrong type raises platform::Exception
// "Reg-Value <entry> is no <Type>." and leaves the value alone; a stored value of another registry
// type makes the read raise the registry's ERegistryException; a key that cannot be opened leaves
// the value in memory as it is (Read/Write return false). A TKQReg is not thread-safe.
#pragma once

#include "platform/Registry.h"
#include "platform/Types.h"
#include "platform/UserInterface.h"

namespace brv {

using platform::Integer;
using platform::RegRoot;
using platform::String;
using platform::StringList;
using platform::TDateTime;
using platform::TRegistry;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

// The data-access library's field types that a TKQReg can hold.
enum class TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftInteger = 3,
  ftBoolean = 5,
  ftFloat = 6,
  ftDateTime = 11,
  ftMemo = 16,
  ftFixedChar = 23,
};

class TKQReg {
 public:
  // The type follows the default; the current value starts as the default. No registry access.
  // String lists read once by default (read interval -1), the others at every access (0).
  TKQReg(String key, String entry, String def, RegRoot root = HKEY_CURRENT_USER, Integer readInterval = 0);
  TKQReg(String key, String entry, const char16_t* def, RegRoot root = HKEY_CURRENT_USER,
         Integer readInterval = 0);
  TKQReg(String key, String entry, Integer def, RegRoot root = HKEY_CURRENT_USER, Integer readInterval = 0);
  TKQReg(String key, String entry, double def, RegRoot root = HKEY_CURRENT_USER, Integer readInterval = 0);
  TKQReg(String key, String entry, bool def, RegRoot root = HKEY_CURRENT_USER, Integer readInterval = 0);
  TKQReg(String key, String entry, const StringList& def, RegRoot root = HKEY_CURRENT_USER,
         Integer readInterval = -1);
  virtual ~TKQReg() = default;

  // Value properties: type-checked, read through CheckReading, written through CheckWriting.
  String GetAsString();
  void SetAsString(const String& value);
  Integer GetAsInteger();
  void SetAsInteger(Integer value);
  double GetAsFloat();
  void SetAsFloat(double value);
  bool GetAsBoolean();
  void SetAsBoolean(bool value);
  TDateTime GetAsDateTime();
  void SetAsDateTime(TDateTime value);
  // The object's own list.
  StringList& GetAsStringlist();
  void SetAsStringlist(const StringList& value);

  RegRoot GetRoot() const { return hkRoot; }
  void SetRoot(RegRoot root) { hkRoot = root; }
  const String& GetKey() const { return sKey; }
  void SetKey(const String& key) { sKey = key; }
  const String& GetEntry() const { return sEntry; }
  void SetEntry(const String& entry) { sEntry = entry; }
  bool GetCheckAlsoHKLM() const { return bCheckAlsoHKLM; }
  void SetCheckAlsoHKLM(bool v) { bCheckAlsoHKLM = v; }
  Integer GetAccess() const { return lAccess; }
  void SetAccess(Integer v) { lAccess = v; }
  Integer GetReadInterval() const { return lReadInterval; }
  void SetReadInterval(Integer v) { lReadInterval = v; }
  bool GetScramble() const { return bScramble; }
  void SetScramble(bool v) { bScramble = v; }
  bool GetWriteAtOnce() const { return bWriteAtOnce; }
  void SetWriteAtOnce(bool v) { bWriteAtOnce = v; }
  bool GetReadOnly() const { return bReadOnly; }
  void SetReadOnly(bool v) { bReadOnly = v; }
  bool GetIsInRegistry() const { return bIsInRegistry; }
  void SetIsInRegistry(bool v) { bIsInRegistry = v; }

  // Reads the value (user root, then the machine root when CheckAlsoHKLM); whether one was found.
  // reg: an open handle to use, or nullptr for a fresh one with read access.
  bool Read(TRegistry* reg);
  bool ReadNow() { return Read(nullptr); }
  // Reads again when never read, when the interval is 0, or when the interval has passed.
  void CheckReading();
  // Writes the value under the root (key created when missing); whether the key could be opened.
  bool Write(TRegistry* reg);
  bool WriteNow() { return Write(nullptr); }
  void CheckWriting();
  // Writes under the machine root only while bTryHKLM; a failed machine-wide write goes to the user
  // root and clears bTryHKLM. The root is unchanged afterwards.
  bool WriteWithFallback(TRegistry* reg, bool& bTryHKLM);
  void SetDefault();
  // 0 read and write, 1 read, 2 write (unless written at once already), 3 reset to default and write.
  bool IniAction(Integer iActionType, TRegistry* reg);
  bool Delete(TRegistry* reg);
  bool Exists();
  bool IsPathWritable();

  // Fields, as plain data.
  RegRoot hkRoot;
  String sKey;
  String sEntry;
  bool bCheckAlsoHKLM = false;
  Integer lAccess = static_cast<Integer>(platform::KEY_ALL_ACCESS);
  bool bScramble = false;
  TFieldType ftType = TFieldType::ftUnknown;
  String sValue;
  Integer iValue = 0;
  double dValue = 0;
  bool bValue = false;
  StringList slValue;
  String sDefValue;
  Integer iDefValue = 0;
  double dDefValue = 0;
  bool bDefValue = false;
  StringList slDefValue;
  TDateTime dtLastRead = 0;
  Integer lReadInterval = 0;
  bool bWriteAtOnce = true;
  bool bReadOnly = false;
  bool bIsInRegistry = true;

 protected:
  // Reads the value from the handle's open key; false when the value does not exist.
  bool ReadValue(TRegistry& reg);
  void WriteValue(TRegistry& reg);

 private:
  TKQReg(String key, String entry, RegRoot root, Integer readInterval, TFieldType type);
  void CheckType(bool fits, const char16_t* typeText) const;
  bool OpenForRead(TRegistry& reg, RegRoot root);
  String EntryName(size_t index) const;
};

// Button sets and pictures of the question dialog.
inline constexpr Integer kDialogOk = 0, kDialogYesNo = 1, kDialogOkCancel = 2, kDialogYesNoCancel = 3;
inline constexpr Integer kImageInfo = 0, kImageQuestion = 1, kImageWarn = 2, kImageError = 3;
// Answer codes: the dialog's result and the remembered value.
inline constexpr Integer kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 3, kAnswerNo = 4, kAnswerNone = -1;
inline constexpr Integer kNoAnswerRestriction = -2;

// A TKQReg with an integer value that remembers the answer of a question dialog: a stored value of
// 1 or more is the remembered answer, 0 (the usual default) means the question is asked.
class TKQRegDlg : public TKQReg {
 public:
  using TKQReg::TKQReg;

  void Init();
  Integer DoRequester(bool bAllowBye);
  bool QuestionYes(const String& sCaption, const String& sQuestion, bool bAllowBye,
                   platform::WindowRef frm = nullptr);
  Integer Info(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm = nullptr);
  Integer Warn(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm = nullptr);
  Integer Error(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm = nullptr);

  Integer iDialogType = kDialogOk;
  Integer iImageType = kImageInfo;
  String sTextOk, sTextCancel, sTextYes, sTextNo, sTextCaption, sTextInfo, sTextInfo2, sTextAskAgain;
  Integer iFocusOn = 1;
  bool bAllowByeBye = true;
  Integer iAllowPermanentOnlyAnswer = kNoAnswerRestriction;
  Integer iNotAllowPermanentAnswer = kNoAnswerRestriction;
  platform::WindowRef frmParent = nullptr;

 private:
  Integer Show(const String& sCaption, const String& sInfo, bool bAllowBye, platform::WindowRef frm,
               Integer imageType);
};

}  // namespace brv
