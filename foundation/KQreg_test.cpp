/*
 * Checks registry-backed values (TKQReg), the question dialog that remembers its answer in one
 * (TKQRegDlg with TFormKQDialog), the error box and the headless user interface. The fixture swaps
 * the process-wide hives, clock and user interface before a test and undoes this afterwards. A
 * typical test plants a raw value with Put, acts through the object under test and looks into the
 * hive with Stored, so a value held in memory cannot hide a wrong write. Time moves when a test
 * advances the fixed clock. Dialog answers come from a script or, without one, from the cancel
 * button.
 */
#include "foundation/KQreg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "foundation/KQdlgFrm.h"
#include "foundation/KQfile.h"
#include "foundation/KQmsg.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {
namespace {

using platform::ERegistryException;
using platform::RegType;

const String kKey = u"\\Software\\Kestov\\Brelvane\\5\\Test";

// Memory hives behind the roots, a fixed clock and a scripted headless interface.
class KQRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = platform::MakeMemoryHive(true);
    machine_ = platform::MakeMemoryHive(true);
    // The hives are global state, so they must be installed before a TKQReg or TRegistry is used.
    // The fixture keeps its own pointers, which let a test inspect a hive or install it again
    // later.
    platform::SetRegistryHives(user_, machine_);
    // Time is counted in days, so 45000.5 is noon of day 45000; it stands still until a test calls
    // Advance.
    clock_ = std::make_shared<platform::FixedClock>(45000.5);
    oldClock_ = platform::SetClock(clock_);
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
    platform::SetUserInterface(ui_);
  }
  void TearDown() override {
    // The globals must let go of the fixture's objects here, because the interface writes to
    // sink_, which dies with the fixture. The clock goes back to the one SetClock returned.
    platform::SetRegistryHives(nullptr, nullptr);
    platform::SetClock(oldClock_);
    platform::SetUserInterface(nullptr);
  }
  // The stored value under the test key of a root, or a None value.
  platform::RegValue Stored(const String& name, platform::RegRoot root = HKEY_CURRENT_USER) {
    TRegistry reg(platform::KEY_READ);
    reg.SetRootKey(root);
    // Passing false keeps the lookup from creating the key, so calling Stored cannot disturb a
    // later UserKeyCount check.
    if (!reg.OpenKey(kKey, false)) return {};
    return reg.ReadValue(name);
  }
  void Put(const String& name, const platform::RegValue& v, platform::RegRoot root = HKEY_CURRENT_USER) {
    TRegistry reg;
    reg.SetRootKey(root);
    // ASSERT_TRUE leaves just this function, not the calling test, and needs a void return type.
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteValue(name, v);
  }
  size_t UserKeyCount() {
    size_t n = 0;
    // Counts the direct children of the root and not the nested keys: one write under the test key
    // adds "Software" and takes the count from 0 to 1. Zero therefore means that nothing was
    // created in the user hive.
    user_->Read([&](const platform::RegKeyNode& root) { n = root.keys.size(); });
    return n;
  }

  std::shared_ptr<platform::RegistryHive> user_, machine_;
  std::shared_ptr<platform::FixedClock> clock_;
  std::shared_ptr<platform::Clock> oldClock_;
  // Declared before ui_, which holds its address; members are destroyed in reverse order, so the
  // stream outlives that pointer.
  std::ostringstream sink_;
  std::shared_ptr<platform::HeadlessUserInterface> ui_;
};

TEST_F(KQRegTest, DefaultIsReadWithoutWritingAndIniActionStoresIt) {
  // The type of the default argument selects the field type: an int makes an ftInteger value, and
  // in the tests below a text, bool, double or StringList picks another.
  TKQReg value(kKey, u"Level", 5);
  EXPECT_EQ(value.ftType, TFieldType::ftInteger);
  EXPECT_EQ(value.GetAsInteger(), 5);
  EXPECT_EQ(UserKeyCount(), 0u) << "reading must not create anything";
  EXPECT_TRUE(value.IniAction(0, nullptr));
  EXPECT_EQ(Stored(u"Level"), platform::MakeDWordValue(5));

  Put(u"Level", platform::MakeDWordValue(9));
  EXPECT_EQ(value.GetAsInteger(), 9) << "interval 0 reads at every access";
  value.SetAsInteger(11);
  EXPECT_EQ(Stored(u"Level"), platform::MakeDWordValue(11)) << "written at once";
  // Action 3 puts the constructor's default 5 back over the stored 11, while the unknown action 7
  // is refused with false.
  EXPECT_TRUE(value.IniAction(3, nullptr));
  EXPECT_EQ(Stored(u"Level"), platform::MakeDWordValue(5));
  EXPECT_FALSE(value.IniAction(7, nullptr));
}

TEST_F(KQRegTest, StringListEntriesAndTheirRemoval) {
  TKQReg list(kKey, u"N", StringList{});
  EXPECT_EQ(list.lReadInterval, -1);
  // The first entry is stored under the plain name and later ones under the name plus "_1", "_2"
  // and so on.
  list.SetAsStringlist({u"a", u"b", u"c"});
  EXPECT_EQ(RegValueText(Stored(u"N")), u"a");
  EXPECT_EQ(RegValueText(Stored(u"N_1")), u"b");
  EXPECT_EQ(RegValueText(Stored(u"N_2")), u"c");
  // Shortening the list has to delete the surplus entries. If N_1 and N_2 stayed, a later read
  // would follow the numbering and return "only", "b", "c".
  list.SetAsStringlist({u"only"});
  EXPECT_EQ(RegValueText(Stored(u"N")), u"only");
  EXPECT_EQ(Stored(u"N_1").type, RegType::None);
  EXPECT_EQ(Stored(u"N_2").type, RegType::None);
  list.SetAsStringlist({});
  EXPECT_EQ(Stored(u"N").type, RegType::None);

  Put(u"M", platform::MakeSzValue(u"x"));
  Put(u"M_1", platform::MakeSzValue(u"y"));
  // Reading stops at the first missing number. With M, M_1 and M_3 present, M_2 ends the list
  // after two entries and M_3 is never reached.
  Put(u"M_3", platform::MakeSzValue(u"after a gap"));
  TKQReg read(kKey, u"M", StringList{u"default"});
  EXPECT_EQ(read.GetAsStringlist(), (StringList{u"x", u"y"}));
  // This closes the gap, so a second read would now find four entries; the size staying 2 shows
  // that the list in memory is used.
  Put(u"M_2", platform::MakeSzValue(u"z"));
  EXPECT_EQ(read.GetAsStringlist().size(), 2u) << "interval -1 reads once";
}

TEST_F(KQRegTest, ReadIntervalInSeconds) {
  TKQReg value(kKey, u"S", u"def", HKEY_CURRENT_USER, 60);
  Put(u"S", platform::MakeSzValue(u"one"));
  EXPECT_EQ(value.GetAsString(), u"one");
  Put(u"S", platform::MakeSzValue(u"two"));
  // One second is 1/86400 day. At 59 s the 60 s interval still holds and "one" is returned; at 61
  // s the value is read again. The access at 59 s must not restart the interval, or just 2 s would
  // have passed at the last check.
  clock_->Advance(59.0 / 86400);
  EXPECT_EQ(value.GetAsString(), u"one");
  clock_->Advance(2.0 / 86400);
  EXPECT_EQ(value.GetAsString(), u"two");
}

TEST_F(KQRegTest, WrongTypesRaiseAndLeaveTheValue) {
  TKQReg text(kKey, u"Name", u"abc");
  TKQReg number(kKey, u"Count", 1);
  TKQReg flag(kKey, u"On", true);
  TKQReg real(kKey, u"Ratio", 2.5);
  TKQReg list(kKey, u"L", StringList{});
  // The lambdas capture the five objects by reference, so these must be declared before the table
  // and outlive it.
  struct Case {
    std::function<void()> call;
    const char16_t* message;
  };
  const Case cases[] = {
      {[&] { text.GetAsInteger(); }, u"Reg-Value Name is no Integer."},
      {[&] { number.SetAsString(u"x"); }, u"Reg-Value Count is no String."},
      {[&] { number.GetAsFloat(); }, u"Reg-Value Count is no Float."},
      {[&] { text.SetAsBoolean(true); }, u"Reg-Value Name is no Boolean."},
      {[&] { flag.GetAsDateTime(); }, u"Reg-Value On is no DateTime."},
      {[&] { real.GetAsStringlist(); }, u"Reg-Value Ratio is no Stringlist."},
      {[&] { list.SetAsInteger(3); }, u"Reg-Value L is no Integer."},
  };
  for (const Case& c : cases) {
    // EXPECT_THROW would not show the message, so the exception is caught by hand; reaching
    // ADD_FAILURE means the call did not throw.
    try {
      c.call();
      ADD_FAILURE() << platform::Utf16ToUtf8(c.message);
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(text.sValue, u"abc");
  EXPECT_EQ(number.iValue, 1);
  // The setters in the table must fail before they touch the registry, hence no key exists even
  // after the wrong writes.
  EXPECT_EQ(UserKeyCount(), 0u);

  // A stored value of another registry type fails with the registry's own error.
  Put(u"Count", platform::MakeSzValue(u"12"));
  // The text "12" could be converted to a number but is not: the registry type must match, and the
  // value in memory stays 1.
  EXPECT_THROW(number.GetAsInteger(), ERegistryException);
  EXPECT_EQ(number.iValue, 1);
}

TEST_F(KQRegTest, FloatsBooleansAndDateTimes) {
  TKQReg when(kKey, u"When", 0.0);
  // The fraction .25 is exact in binary, so the comparisons below can use EXPECT_EQ without a
  // tolerance. The value is stored as the 8 bytes of a double.
  when.SetAsDateTime(45123.25);
  platform::RegValue stored = Stored(u"When");
  EXPECT_EQ(stored.type, RegType::Binary);
  EXPECT_EQ(stored.data.size(), 8u);
  // The default 1.0 differs from the stored number, so 45123.25 can come from nowhere but the
  // registry.
  TKQReg again(kKey, u"When", 1.0);
  EXPECT_EQ(again.GetAsDateTime(), 45123.25);
  EXPECT_EQ(again.GetAsFloat(), 45123.25);

  TKQReg flag(kKey, u"Flag", false);
  flag.SetAsBoolean(true);
  EXPECT_EQ(Stored(u"Flag"), platform::MakeDWordValue(1));
  Put(u"Flag", platform::MakeDWordValue(7));
  EXPECT_TRUE(flag.GetAsBoolean()) << "any non-zero is true";
}

TEST_F(KQRegTest, ScrambledStringsAndLists) {
  TKQReg secret(kKey, u"User", u"");
  secret.bScramble = true;
  secret.SetAsString(u"Alice");
  EXPECT_EQ(RegValueText(Stored(u"User")), ScrambleString(u"Alice"));
  // Guards the check above, which would also pass if ScrambleString returned its input unchanged.
  EXPECT_NE(RegValueText(Stored(u"User")), u"Alice");
  // A second object has no text in memory from the write, so it must read the stored form and turn
  // it back. The flag has to be set before the first access.
  TKQReg reader(kKey, u"User", u"");
  reader.bScramble = true;
  EXPECT_EQ(reader.GetAsString(), u"Alice");

  TKQReg list(kKey, u"Recent", StringList{});
  list.bScramble = true;
  list.SetAsStringlist({u"a.db", u"b.db"});
  // List entries are scrambled one by one, so the second equals the scrambled form of "b.db"
  // alone.
  EXPECT_EQ(RegValueText(Stored(u"Recent_1")), ScrambleString(u"b.db"));
}

TEST_F(KQRegTest, MachineFallbackReadsMachineAndWritesUser) {
  Put(u"Mode", platform::MakeDWordValue(2), HKEY_LOCAL_MACHINE);
  TKQReg mode(kKey, u"Mode", 0);
  // Without bCheckAlsoHKLM the machine's 2 is ignored and the default 0 is returned.
  EXPECT_EQ(mode.GetAsInteger(), 0);
  mode.bCheckAlsoHKLM = true;
  EXPECT_TRUE(mode.Exists());
  EXPECT_EQ(mode.GetAsInteger(), 2);
  // The fallback applies to reading: the write goes to the user root, and from then on the machine
  // root still holds 2 beside the user's 3.
  mode.SetAsInteger(3);
  EXPECT_EQ(Stored(u"Mode"), platform::MakeDWordValue(3));
  EXPECT_EQ(Stored(u"Mode", HKEY_LOCAL_MACHINE), platform::MakeDWordValue(2));
}

TEST_F(KQRegTest, WriteWithFallbackMovesToTheUserRoot) {
  // Replaces the machine hive by one that refuses writes, so that a value rooted in
  // HKEY_LOCAL_MACHINE has to be redirected.
  platform::SetRegistryHives(user_, platform::MakeMemoryHive(false));
  TKQReg mode(kKey, u"Mode", 4, HKEY_LOCAL_MACHINE);
  mode.bWriteAtOnce = false;
  EXPECT_FALSE(mode.IsPathWritable());
  bool tryMachine = true;
  // The flag is passed by reference: it comes back false once the value has gone to the user root,
  // and the next call starts with that result.
  EXPECT_TRUE(mode.WriteWithFallback(nullptr, tryMachine));
  EXPECT_FALSE(tryMachine);
  EXPECT_EQ(mode.hkRoot, HKEY_LOCAL_MACHINE) << "the root is restored";
  EXPECT_EQ(Stored(u"Mode"), platform::MakeDWordValue(4));
  // Assigning the field goes round the setter, so nothing is stored until WriteWithFallback runs.
  mode.iValue = 6;
  EXPECT_TRUE(mode.WriteWithFallback(nullptr, tryMachine));
  EXPECT_EQ(Stored(u"Mode"), platform::MakeDWordValue(6));

  // A writable machine hive takes the value while the flag is set.
  platform::SetRegistryHives(user_, machine_);
  // The flag is still false from the calls above and must be raised again before the machine root
  // is tried.
  tryMachine = true;
  EXPECT_TRUE(mode.WriteWithFallback(nullptr, tryMachine));
  EXPECT_TRUE(tryMachine);
  EXPECT_EQ(Stored(u"Mode", HKEY_LOCAL_MACHINE), platform::MakeDWordValue(6));
}

TEST_F(KQRegTest, ReadOnlyNotInRegistryDeleteExists) {
  TKQReg plain(kKey, u"Plain", u"x");
  // Such a value lives in memory alone: the setter and IniAction work, while Read and Write report
  // false and no key appears.
  plain.bIsInRegistry = false;
  plain.SetAsString(u"y");
  EXPECT_EQ(plain.GetAsString(), u"y");
  EXPECT_TRUE(plain.IniAction(0, nullptr));
  EXPECT_FALSE(plain.Read(nullptr));
  EXPECT_FALSE(plain.Write(nullptr));
  EXPECT_EQ(UserKeyCount(), 0u);

  TKQReg locked(kKey, u"Locked", 1);
  locked.bReadOnly = true;
  locked.SetAsInteger(2);
  EXPECT_FALSE(locked.Write(nullptr));
  // The hive itself accepts writes here; bReadOnly by itself makes the answer false.
  EXPECT_FALSE(locked.IsPathWritable());
  EXPECT_EQ(UserKeyCount(), 0u);

  TKQReg value(kKey, u"V", 1);
  EXPECT_FALSE(value.Exists());
  EXPECT_TRUE(value.IsPathWritable());
  EXPECT_FALSE(value.Exists()) << "the probe leaves no value";
  value.SetAsInteger(8);
  EXPECT_TRUE(value.Exists());
  EXPECT_TRUE(value.Delete(nullptr));
  // Delete reports whether something was removed, so the second call returns false.
  EXPECT_FALSE(value.Delete(nullptr));
  EXPECT_FALSE(value.Exists());

  // A key that cannot be opened leaves the value and the read time alone.
  TKQReg missing(u"\\Software\\Nowhere", u"X", 7);
  // Set to 8 because the default is 7: a failed read that fell back to the default would show up.
  missing.iValue = 8;
  EXPECT_FALSE(missing.Read(nullptr));
  EXPECT_EQ(missing.iValue, 8);
  // The clock stands at 45000.5, so a read time taken despite the failure would not be 0.0.
  EXPECT_EQ(missing.dtLastRead, 0.0);
}

TEST_F(KQRegTest, GivenHandleIsUsedWithItsOpenKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString(u"Name", u"stored");
  TKQReg name(u"Software\\Kestov\\Brelvane\\5\\Test", u"Name", u"");
  EXPECT_TRUE(name.Read(&reg));
  EXPECT_EQ(name.sValue, u"stored");
  // The handle stays on the key its caller opened; Read neither moves it nor appends its own path
  // to it.
  EXPECT_EQ(reg.GetCurrentPath(), u"Software\\Kestov\\Brelvane\\5\\Test");
}

// ---- Question dialog ----------------------------------------------------------------------------

TEST_F(KQRegTest, RememberedAnswersSkipTheQuestion) {
  struct Case {
    int32_t stored;
    bool allowBye;
    bool expected;
    bool asked;
  };
  const Case cases[] = {
      {3, true, true, false},
      {4, true, false, false},
      {3, false, false, true},  // without bAllowBye it always asks (headless answers No, the cancel button)
      {0, true, false, true},
  };
  for (const Case& c : cases) {
    Put(u"Ask", platform::MakeDWordValue(static_cast<uint32_t>(c.stored)));
    TKQRegDlg dlg(kKey, u"Ask", 0);
    dlg.Init();
    // The interface collects questions over all cases, so the difference is what tells whether
    // this one asked.
    size_t before = ui_->Questions().size();
    EXPECT_EQ(dlg.QuestionYes(u"Brelvane", u"Store the file under a different file name?", c.allowBye), c.expected);
    EXPECT_EQ(ui_->Questions().size() - before, c.asked ? 1u : 0u) << c.stored;
  }
}

TEST_F(KQRegTest, TickedAnswerIsRememberedUnlessRestricted) {
  struct Case {
    int button;
    int32_t onlyAnswer;
    int32_t notAnswer;
    bool allowBye;
    int32_t stored;
  };
  const Case cases[] = {
      {1, kNoAnswerRestriction, kNoAnswerRestriction, true, kAnswerYes},
      {2, kAnswerYes, kNoAnswerRestriction, true, 0},   // No is not remembered when only Yes may be
      {1, kAnswerYes, kNoAnswerRestriction, true, kAnswerYes},
      {2, kNoAnswerRestriction, kAnswerNo, true, 0},
      {1, kNoAnswerRestriction, kNoAnswerRestriction, false, 0},  // no check box offered
  };
  for (const Case& c : cases) {
    // Reset to 0 for each case, since an answer remembered by the case before would suppress the
    // question and leave the script unused.
    Put(u"Ask", platform::MakeDWordValue(0));
    TKQRegDlg dlg(kKey, u"Ask", 0);
    dlg.Init();
    dlg.iAllowPermanentOnlyAnswer = c.onlyAnswer;
    dlg.iNotAllowPermanentAnswer = c.notAnswer;
    // The script ticks the check box in all five cases. What gets stored depends on the two
    // restrictions and allowBye; the returned answer follows the button alone.
    ui_->Script({c.button, true});
    int32_t expectedAnswer = c.button == 1 ? kAnswerYes : kAnswerNo;
    EXPECT_EQ(dlg.QuestionYes(u"C", u"Q?", c.allowBye), expectedAnswer == kAnswerYes);
    EXPECT_EQ(Stored(u"Ask"), platform::MakeDWordValue(static_cast<uint32_t>(c.stored))) << c.button;
  }
}

TEST_F(KQRegTest, DialogLayoutByType) {
  struct Case {
    int32_t type;
    std::vector<std::pair<const char16_t*, int>> buttons;
    int cancel;
    std::vector<int32_t> answers;  // by button 1..3
  };
  // Buttons are aligned to the right in steps of 84: one sits at 230, two at 146 and 230, three at
  // 62, 146 and 230. The last visible one is the cancel button.
  const Case cases[] = {
      {kDialogOk, {{u"Ok", 230}}, 1, {kAnswerOk, kAnswerNone, kAnswerNone}},
      {kDialogYesNo, {{u"Ja", 146}, {u"Nein", 230}}, 2, {kAnswerYes, kAnswerNo, kAnswerNone}},
      {kDialogOkCancel, {{u"Ok", 146}, {u"Abbruch", 230}}, 2, {kAnswerOk, kAnswerCancel, kAnswerNone}},
      {kDialogYesNoCancel, {{u"Ja", 62}, {u"Nein", 146}, {u"Abbruch", 230}}, 3, {kAnswerYes, kAnswerNo, kAnswerCancel}},
  };
  for (const Case& c : cases) {
    TKQRegDlg dlg(kKey, u"Ask", 0);
    dlg.Init();
    dlg.iDialogType = c.type;
    dlg.iImageType = kImageWarn;
    dlg.iFocusOn = 3;
    // The parity of the type number merely varies the check box between cases; showing it makes
    // the form 32 higher, 187 instead of 155.
    dlg.bAllowByeBye = c.type % 2 == 0;
    TFormKQDialog form;
    form.FormCreate();
    EXPECT_EQ(form.iAnswer, kAnswerNone);
    EXPECT_EQ(form.InitDialog(&dlg), 0);
    EXPECT_EQ(form.Caption, u"Quintor");
    EXPECT_EQ(form.LabelPrompt.Caption, u"Are you sure?");
    EXPECT_TRUE(form.ImageWarn.Visible);
    EXPECT_FALSE(form.ImageInfo.Visible);
    EXPECT_EQ(form.ImageWarn.Left, 12);
    EXPECT_EQ(form.Height, dlg.bAllowByeBye ? 187 : 155);
    EXPECT_EQ(form.CheckBoxAskNeverAgain.Visible, dlg.bAllowByeBye);
    EXPECT_EQ(form.CancelButton, c.cancel);
    TDialogControl* all[3] = {&form.Button1, &form.Button2, &form.Button3};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(all[i]->Visible, i < c.buttons.size());
      if (i < c.buttons.size()) {
        EXPECT_EQ(all[i]->Caption, c.buttons[i].first);
        EXPECT_EQ(all[i]->Left, c.buttons[i].second);
      }
    }
    // Hidden buttons are tried too. They must reset the answer: for kDialogOk, button 1 gives
    // kAnswerOk and button 2 then gives kAnswerNone.
    for (int b = 1; b <= 3; ++b) {
      form.DoAnswer(b);
      EXPECT_EQ(form.iAnswer, c.answers[static_cast<size_t>(b - 1)]) << c.type << "/" << b;
    }
    form.FormShow();
    EXPECT_EQ(form.FocusedButton, 3);
  }
}

TEST_F(KQRegTest, InfoWarnErrorShowTheirPictures) {
  TKQRegDlg dlg(kKey, u"Note", 0);
  dlg.Init();
  EXPECT_EQ(dlg.Info(u"I", u"info", false), kAnswerOk);
  EXPECT_EQ(dlg.Warn(u"W", u"warn", false), kAnswerOk);
  EXPECT_EQ(dlg.Error(u"E", u"error", false), kAnswerOk);
  auto asked = ui_->Questions();
  // A fatal check, because the lines below index the first three elements.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].icon, platform::UiIcon::Information);
  EXPECT_EQ(asked[1].icon, platform::UiIcon::Warning);
  EXPECT_EQ(asked[2].icon, platform::UiIcon::Error);
  EXPECT_EQ(asked[2].caption, u"E");
  EXPECT_FALSE(asked[2].offerRemember);
  EXPECT_EQ(asked[2].height, 155);
}

TEST_F(KQRegTest, ErrorBoxIsTopmostWithDefaultCaption) {
  // The caption is a global that an earlier call may have filled. Cleared, it gets its default
  // from the first box, and the explicit caption of the second does not replace it.
  ErrorBoxCaption.clear();
  ShowErrorBox(u"PDF files are not supported by this application!");
  ShowErrorBox(u"text", u"Brelvane");
  auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(ErrorBoxCaption, u"Quintor");
  EXPECT_EQ(boxes[0].caption, u"Quintor");
  EXPECT_EQ(boxes[1].caption, u"Brelvane");
  EXPECT_TRUE(boxes[0].topmost);
  EXPECT_EQ(boxes[0].icon, platform::UiIcon::Error);
  EXPECT_EQ(boxes[0].buttons, platform::UiButtons::Ok);
  EXPECT_NE(sink_.str().find("PDF files are not supported"), std::string::npos);
}

TEST(HeadlessUserInterfaceTest, ScriptsAndSafeDefaults) {
  std::ostringstream out;
  platform::HeadlessUserInterface ui(&out);
  // A line is a button number, optionally followed by "remember"; another word or a non-number
  // rejects the text. The first answer further down is 2, so the rejected 3 left nothing in the
  // queue.
  EXPECT_FALSE(ui.ScriptFromText("3 forever\n"));
  EXPECT_FALSE(ui.ScriptFromText("x\n"));
  ASSERT_TRUE(ui.ScriptFromText("# answers\n2 remember\n\n9\n"));
  platform::QuestionRequest q;
  q.buttons = {{u"Ja", 146}, {u"Nein", 230}};
  q.cancelButton = 2;
  q.offerRemember = true;
  platform::QuestionAnswer a = ui.AskQuestion(q);
  EXPECT_EQ(a.button, 2);
  EXPECT_TRUE(a.remember);
  // The scripted 9 is not one of the two buttons, which yields 0 and uses up the entry.
  EXPECT_EQ(ui.AskQuestion(q).button, 0) << "an answer outside the buttons closes the dialog";
  EXPECT_EQ(ui.AskQuestion(q).button, 2) << "unscripted: the cancel button";
  platform::MessageBoxRequest box;
  box.buttons = platform::UiButtons::YesNo;
  EXPECT_EQ(ui.ShowMessageBox(box), platform::IDNO);
  box.buttons = platform::UiButtons::Ok;
  EXPECT_EQ(ui.ShowMessageBox(box), platform::IDOK);
  // Error windows are both recorded and printed to the stream, as the two checks below require.
  ui.ShowErrorWindow({u"EConvertError", u"#kqfile004", u"text", 2});
  EXPECT_EQ(ui.ErrorWindows().size(), 1u);
  EXPECT_NE(out.str().find("#kqfile004"), std::string::npos);
}

}  // namespace
}  // namespace brv
