/*
 * Feeds the headless user interface a script of file names and box answers, then checks what its
 * dialogs return and what they record. Open and save dialogs draw from one queue of names in call
 * order, while message boxes draw from another.
 */
#include "platform/UserInterface.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform {
namespace {

TEST(HeadlessFileDialogTest, ScriptedNamesInOrderThenCancelled) {
  std::ostringstream out;
  HeadlessUserInterface ui(&out);
  ui.ScriptFileName("/tmp/a b/Show.brvfile");
  ui.ScriptFileName("");
  ui.ScriptFileName("/tmp/Copy");
  FileDialogRequest open;
  open.title = u"Open";
  open.filter = u"Brelvane Database(*.brvexe;*.brvppt)|*.brvexe;*.brvppt";
  open.initialFolder = "/opt/player";
  FileDialogRequest save;
  save.overwritePrompt = true;
  EXPECT_EQ(ui.OpenFileDialog(open), "/tmp/a b/Show.brvfile");
  EXPECT_EQ(ui.SaveFileDialog(save), "") << "an empty scripted name cancels";
  EXPECT_EQ(ui.SaveFileDialog(save), "/tmp/Copy");
  // The script is used up by now, so the result matches that of the empty scripted name above.
  EXPECT_EQ(ui.OpenFileDialog(open), "") << "without a script the dialog is cancelled";
  // File names and box answers are separate scripts: a scripted box answer is not taken as a name.
  ui.Script(QuestionAnswer{IDYES, false});
  EXPECT_EQ(ui.OpenFileDialog(open), "");
  MessageBoxRequest box;
  box.buttons = UiButtons::YesNo;
  EXPECT_EQ(ui.ShowMessageBox(box), IDYES);

  auto dialogs = ui.FileDialogs();
  // Three open and two save dialogs, cancelled ones included; the message box is not listed here.
  ASSERT_EQ(dialogs.size(), 5u);
  EXPECT_EQ(dialogs[0].initialFolder, "/opt/player");
  EXPECT_EQ(dialogs[0].filter, open.filter);
  EXPECT_TRUE(dialogs[1].overwritePrompt);
  EXPECT_NE(out.str().find("[open dialog] Open"), std::string::npos);
  EXPECT_NE(out.str().find("cancelled"), std::string::npos);
}

}  // namespace
}  // namespace platform
