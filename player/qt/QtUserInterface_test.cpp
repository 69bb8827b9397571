/*
 * Drives the real Qt boxes and dialogs without a person at the screen. Each call under test blocks
 * in a modal event loop, so a test first queues an action with OnNextModal, then makes the call,
 * and checks the answer once it returns. The action runs inside the dialog's own loop, presses a
 * button or rejects the dialog, and copies what it saw into locals of the test.
 */
#include "player/qt/QtUserInterface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace brv {
namespace {

namespace fs = std::filesystem;

// Acts on the next modal window once it shows (polled by the event loop the dialog runs).
void OnNextModal(std::function<void(QWidget*)> act) {
  // On the heap because it has to outlive this function: it fires later, from the event loop of
  // the dialog that the caller is about to open.
  auto* poll = new QTimer();
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // Stopped before act runs, so one queued action answers one dialog even if act lets further
    // events through. The timer is released with deleteLater because this code still runs inside
    // its own timeout signal.
    poll->stop();
    poll->deleteLater();
    act(modal);
  });
  poll->start();
}

// The description is kept whole, even where it already lists patterns in brackets, so those
// patterns appear twice in the result. "Nothing" (no separator) and "Empty|" (separator but no
// patterns) both end up with "*".
TEST(QtNameFiltersTest, ClassLibraryFiltersBecomeQtFilters) {
  const struct {
    platform::String in;
    const char* out;
  } cases[] = {
      {u"Brelvane Database(*.brvexe;*.brvppt)|*.brvexe;*.brvppt",
       "Brelvane Database(*.brvexe;*.brvppt) (*.brvexe *.brvppt)"},
      {u"Brelvane Database(*.brvfile)|*.brvfile", "Brelvane Database(*.brvfile) (*.brvfile)"},
      {u"Text|*.txt|All files|*.*", "Text (*.txt);;All files (*.*)"},
      {u"Nothing", "Nothing (*)"},
      {u"Empty|", "Empty (*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(QtNameFilters(c.in).toStdString(), c.out);
}

TEST(QtUserInterfaceTest, MessageBoxesAnswerWithWindowsResults) {
  QtUserInterface ui;
  const struct {
    platform::UiButtons buttons;
    // NoButton stands for no click at all: that row sends the Esc key to a YesNoCancel box and
    // expects IDCANCEL.
    QMessageBox::StandardButton press;  // NoButton: Esc
    int expected;
  } cases[] = {
      {platform::UiButtons::Ok, QMessageBox::Ok, platform::IDOK},
      {platform::UiButtons::YesNo, QMessageBox::Yes, platform::IDYES},
      {platform::UiButtons::YesNo, QMessageBox::No, platform::IDNO},
      {platform::UiButtons::YesNoCancel, QMessageBox::NoButton, platform::IDCANCEL},
      {platform::UiButtons::OkCancel, QMessageBox::Cancel, platform::IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.press));
    // Filled in while the box is open and compared after ShowMessageBox returns, when the box may
    // no longer exist.
    bool topmost = false;
    QString title, text;
    OnNextModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      title = box->windowTitle();
      text = box->text();
      if (c.press == QMessageBox::NoButton) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &esc);
      } else {
        box->button(c.press)->click();
      }
    });
    platform::MessageBoxRequest request;
    request.text = u"Store the file under a different file name?";
    request.caption = u"Save";
    request.icon = platform::UiIcon::Question;
    request.buttons = c.buttons;
    request.topmost = true;
    EXPECT_EQ(ui.ShowMessageBox(request), c.expected);
    EXPECT_TRUE(topmost);
    EXPECT_EQ(title, QStringLiteral("Save"));
    EXPECT_EQ(text, QStringLiteral("Store the file under a different file name?"));
  }
}

TEST(QtUserInterfaceTest, BoxFromAnotherThreadRunsOnTheUserInterfaceThread) {
  QtUserInterface ui;
  bool onGuiThread = false;
  OnNextModal([&](QWidget* w) {
    onGuiThread = w->thread() == QApplication::instance()->thread();
    qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
  });
  int result = 0;
  // Set after result is written. The main thread has to keep processing events until then, since
  // the worker's box is shown and answered there; joining the worker first would leave both
  // threads waiting for each other.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    platform::MessageBoxRequest request;
    request.text = u"from the save thread";
    result = ui.ShowMessageBox(request);
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(result, platform::IDOK);
  EXPECT_TRUE(onGuiThread);
}

TEST(QtUserInterfaceTest, QuestionsWithRememberBoxAndCancelButton) {
  QtUserInterface ui;
  platform::QuestionRequest q;
  q.caption = u"Question";
  q.prompt = u"Install the PDF viewer?";
  // Buttons are numbered from 1 in this order: Yes is 1, No is 2 and Later is 3. The same numbers
  // appear in cancelButton, defaultButton, the answer and the widget names "button1" and
  // "button2".
  q.buttons = {{u"Yes", 0}, {u"No", 0}, {u"Later", 0}};
  q.cancelButton = 3;
  q.defaultButton = 1;
  q.offerRemember = true;
  q.rememberCaption = u"Do not ask again";

  OnNextModal([](QWidget* w) {
    w->findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(true);
    w->findChild<QPushButton*>(QStringLiteral("button2"))->click();
  });
  platform::QuestionAnswer a = ui.AskQuestion(q);
  EXPECT_EQ(a.button, 2);
  EXPECT_TRUE(a.remember);

  OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });  // Esc or the window closed
  a = ui.AskQuestion(q);
  // Rejecting the dialog answers with cancelButton, here 3, as if "Later" had been pressed.
  EXPECT_EQ(a.button, 3);
  EXPECT_FALSE(a.remember);

  // Without the offer the check box must not exist at all, rather than be hidden or disabled. The
  // same pass checks that defaultButton 1 made the first button the default.
  q.offerRemember = false;
  OnNextModal([](QWidget* w) {
    EXPECT_EQ(w->findChild<QCheckBox*>(QStringLiteral("remember")), nullptr);
    EXPECT_TRUE(w->findChild<QPushButton*>(QStringLiteral("button1"))->isDefault());
    w->findChild<QPushButton*>(QStringLiteral("button1"))->click();
  });
  EXPECT_EQ(ui.AskQuestion(q).button, 1);
}

TEST(QtUserInterfaceTest, ErrorWindowShowsClassCodeAndText) {
  QtUserInterface ui;
  QString seen;
  OnNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // Joined with "|" so one comparison covers the place of each part: class in the title, code as
    // the main text, message as the informative text.
    seen = box->windowTitle() + "|" + box->text() + "|" + box->informativeText();
    box->button(QMessageBox::Ok)->click();
  });
  ui.ShowErrorWindow({u"EConvertError", u"#kqfile004", u"'x' is not a valid integer", 0});
  EXPECT_EQ(seen, QStringLiteral("EConvertError|#kqfile004|'x' is not a valid integer"));
}

TEST(QtUserInterfaceTest, OpenAndSaveDialogs) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("brv_qtui_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The dialog is asked for an existing file, so one has to be there to choose. The temporary
  // stream closes at the end of this statement, before the dialog opens.
  std::ofstream(dir / "Show.brvfile") << "x";
  QtUserInterface ui;
  platform::FileDialogRequest open;
  open.title = u"Choose";
  open.filter = u"Brelvane Database(*.brvfile;*.brvpdf)|*.brvfile;*.brvpdf";
  open.initialFolder = dir.string();
  open.fileMustExist = true;

  QStringList filters;
  QString title, folder;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    title = dialog->windowTitle();
    folder = dialog->directory().absolutePath();
    dialog->selectFile(QStringLiteral("Show.brvfile"));
    // QFileDialog::accept is protected, while QDialog::accept is public and virtual; the call
    // through the base still runs the file dialog's own accept.
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(ui.OpenFileDialog(open), (dir / "Show.brvfile").string());
  EXPECT_EQ(title, QStringLiteral("Choose"));
  EXPECT_EQ(folder.toStdString(), dir.string());
  EXPECT_EQ(filters, QStringList{QStringLiteral("Brelvane Database(*.brvfile;*.brvpdf) (*.brvfile *.brvpdf)")});

  OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(ui.OpenFileDialog(open), "") << "cancelled";

  platform::FileDialogRequest save;
  save.initialFolder = dir.string();
  save.overwritePrompt = true;
  bool confirms = false;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // No "Copy" exists in the folder, so accepting raises no overwrite question that would wait
    // for a second answer; the prompt is checked through the dialog's option instead.
    dialog->selectFile(QStringLiteral("Copy"));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(ui.SaveFileDialog(save), (dir / "Copy").string());
  EXPECT_TRUE(confirms);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brv
