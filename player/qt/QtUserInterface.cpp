/*
 * Shows message boxes, questions, error windows and file dialogs as modal Qt dialogs and
 * translates requests and answers between the platform's types and Qt's. The public dialog methods
 * pass their work to one helper that runs it on the user-interface thread and holds the caller
 * until the answer is there. That wait is what lets the lambdas capture the request by reference.
 * The dialogs are local objects, so they and their child widgets are gone when the call returns.
 */
#include "player/qt/QtUserInterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <functional>
#include <mutex>
#include <vector>

namespace brv {

namespace {

// The handle must have been made from a QWidget pointer, as QtMainWindow::Handle does with its
// cast. A pointer to a class with several bases may differ from its QWidget part, and a cast back
// from void cannot correct that. A null handle gives a dialog without a parent.
QWidget* OwnerWidget(platform::WindowRef owner) {
  return static_cast<QWidget*>(const_cast<void*>(owner));
}

// Runs fn on the user-interface thread and waits for it. Calls from other threads come one at a time.
template <class Result>
Result OnGuiThread(const std::function<Result()>& fn) {
  // On the user-interface thread the function has to run directly, because a blocking queued call
  // to one's own thread would wait for itself forever.
  if (!qApp || QThread::currentThread() == qApp->thread()) return fn();
  static std::mutex offThreadCalls;
  std::lock_guard<std::mutex> lock(offThreadCalls);
  // Result needs a default value, since the real one is assigned later from the other thread.
  Result result{};
  // Captures by reference hold because this call returns only after the lambda has run. The
  // user-interface thread must be handling events, or the caller keeps waiting.
  QMetaObject::invokeMethod(qApp, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

// Call this before the dialog is shown, as changing a window flag hides a visible window.
void MakeTopMost(QWidget* w) {
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

QMessageBox::Icon BoxIcon(platform::UiIcon icon) {
  switch (icon) {
    case platform::UiIcon::Information: return QMessageBox::Information;
    case platform::UiIcon::Question: return QMessageBox::Question;
    case platform::UiIcon::Warning: return QMessageBox::Warning;
    case platform::UiIcon::Error: return QMessageBox::Critical;
    default: return QMessageBox::NoIcon;
  }
}

// Unlike BoxIcon this has no empty result: a value without its own case gets the information
// picture.
QStyle::StandardPixmap DialogPixmap(platform::UiIcon icon) {
  switch (icon) {
    case platform::UiIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case platform::UiIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case platform::UiIcon::Error: return QStyle::SP_MessageBoxCritical;
    default: return QStyle::SP_MessageBoxInformation;
  }
}

// Any result without its own case, the Cancel button included, comes back as IDCANCEL.
int BoxResult(int pressed) {
  switch (pressed) {
    case QMessageBox::Ok: return platform::IDOK;
    case QMessageBox::Yes: return platform::IDYES;
    case QMessageBox::No: return platform::IDNO;
    default: return platform::IDCANCEL;
  }
}

// Returns the chosen path in UTF-8, or an empty string when the user cancels or the folder check
// refuses the name.
std::string FileDialog(const platform::FileDialogRequest& request, bool save) {
  QFileDialog dialog(OwnerWidget(request.owner), ToQString(request.title),
                     QString::fromUtf8(request.initialFolder.c_str()));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving may name a new file, so the demand for an existing one counts only when opening.
  dialog.setFileMode(request.fileMustExist && !save ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // The request says when to ask and Qt's option says when not to, hence the negation.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
  if (!request.filter.empty()) dialog.setNameFilters(QtNameFilters(request.filter).split(QStringLiteral(";;")));
  if (!request.fileName.empty()) dialog.selectFile(QString::fromUtf8(request.fileName.c_str()));
  if (dialog.exec() != QDialog::Accepted) return std::string();
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::string();
  // A name whose folder is missing is refused when the folder must exist.
  if (request.pathMustExist && !QFileInfo(files.first()).absoluteDir().exists()) return std::string();
  return files.first().toUtf8().toStdString();
}

}  // namespace

// The length is passed along, so the text needs no terminator and characters after an embedded
// zero are kept.
QString ToQString(const platform::String& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Turns pairs of description and patterns separated by bars into Qt's filter list.
// "Text|*.txt;*.log|All|" splits into four parts and becomes "Text (*.txt *.log);;All (*)":
// semicolons turn into spaces, and empty patterns match every file.
QString QtNameFilters(const platform::String& filter) {
  const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    // A last description without a partner gets empty patterns here and so ends up with the star
    // as well.
    QString patterns = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (patterns.trimmed().isEmpty()) patterns = QStringLiteral("*");
    filters << parts[i] + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

int QtUserInterface::ShowMessageBox(const platform::MessageBoxRequest& request) {
  return OnGuiThread<int>([&] {
    QMessageBox box(BoxIcon(request.icon), ToQString(request.caption), ToQString(request.text),
                    QMessageBox::NoButton, OwnerWidget(request.owner));
    switch (request.buttons) {
      case platform::UiButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
      case platform::UiButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
      case platform::UiButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // raise and activateWindow act on a window that is already shown, so the box is shown before
    // exec, which then makes it modal.
    if (request.topmost) {
      MakeTopMost(&box);
      box.show();
      box.raise();
      box.activateWindow();
    }
    return BoxResult(box.exec());
  });
}

// The answer is the number of the pressed button, counted from 1, with 0 for none. The default,
// focus and cancel buttons in the request use the same numbers.
platform::QuestionAnswer QtUserInterface::AskQuestion(const platform::QuestionRequest& request) {
  return OnGuiThread<platform::QuestionAnswer>([&] {
    QDialog dialog(OwnerWidget(request.owner));
    dialog.setWindowTitle(ToQString(request.caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* top = new QHBoxLayout();
    auto* icon = new QLabel(&dialog);
    icon->setPixmap(dialog.style()->standardIcon(DialogPixmap(request.icon)).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* prompt = new QLabel(ToQString(request.prompt), &dialog);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    top->addWidget(prompt, 1);
    layout->addLayout(top);
    QCheckBox* remember = nullptr;
    if (request.offerRemember) {
      remember = new QCheckBox(ToQString(request.rememberCaption), &dialog);
      remember->setObjectName(QStringLiteral("remember"));
      layout->addWidget(remember);
    }
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    int chosen = 0;
    std::vector<QPushButton*> buttons;
    for (size_t i = 0; i < request.buttons.size(); ++i) {
      auto* button = new QPushButton(ToQString(request.buttons[i].caption), &dialog);
      button->setObjectName(QStringLiteral("button%1").arg(i + 1));
      const int number = static_cast<int>(i + 1);
      // Push buttons in a dialog are automatic defaults, so the focused one would take the Enter
      // key from the default button named in the request.
      button->setAutoDefault(false);
      button->setDefault(number == request.defaultButton);
      // The number is captured by value because it differs for each button; chosen and dialog
      // outlive the connection's use, as exec returns within this function.
      QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, number] {
        chosen = number;
        dialog.accept();
      });
      row->addWidget(button);
      buttons.push_back(button);
    }
    layout->addLayout(row);
    // This is only a lower limit, so a long prompt can still make the dialog taller.
    if (request.height > 0) dialog.setMinimumHeight(request.height);
    // A number outside 1 to the count of buttons leaves the focus to Qt.
    if (request.focusButton >= 1 && static_cast<size_t>(request.focusButton) <= buttons.size())
      buttons[static_cast<size_t>(request.focusButton) - 1]->setFocus();
    // Esc and closing the window answer with the cancel button.
    const int cancel =
        request.cancelButton >= 1 && static_cast<size_t>(request.cancelButton) <= buttons.size() ? request.cancelButton
                                                                                                  : 0;
    // Only the buttons accept the dialog, so any other result means it was dismissed. A cancel
    // number out of range gives 0.
    if (dialog.exec() != QDialog::Accepted) chosen = cancel;
    // The check box is read after a dismissal too; when it was not offered the answer is false.
    return platform::QuestionAnswer{chosen, remember && remember->isChecked()};
  });
}

// The error code is the main text and the explanation stands below it. The box has no owner, so it
// is kept on top of other windows by its flag.
void QtUserInterface::ShowErrorWindow(const platform::ErrorWindowRequest& request) {
  OnGuiThread<int>([&] {
    QMessageBox box(QMessageBox::Critical, ToQString(request.caption), ToQString(request.errorCode),
                    QMessageBox::Ok);
    box.setInformativeText(ToQString(request.text));
    MakeTopMost(&box);
    box.exec();
    // The helper stores a result and so cannot work with void; this value is ignored.
    return 0;
  });
}

std::string QtUserInterface::OpenFileDialog(const platform::FileDialogRequest& request) {
  return OnGuiThread<std::string>([&] { return FileDialog(request, false); });
}

std::string QtUserInterface::SaveFileDialog(const platform::FileDialogRequest& request) {
  return OnGuiThread<std::string>([&] { return FileDialog(request, true); });
}

}  // namespace brv
