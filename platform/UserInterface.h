// The user-interface stand-in: message boxes, question dialogs and the error window behind one
// interface, so that the foundation and the player never talk to a toolkit directly.
//
// Open and save file dialogs return the chosen path (UTF-8) or an empty path when the user cancelled.
//
// The process has one current UserInterface (CurrentUserInterface); the player's front end installs
// its own with SetUserInterface. Until then a HeadlessUserInterface serves: it writes every box and
// question to stderr and answers from a script of answers (tests, servers). Calls are serialised by
// the implementation; a call blocks until the box or question is answered.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace platform {

// An owner window the front end knows; the headless interface ignores it.
using WindowRef = const void*;

enum class UiIcon { None, Information, Question, Warning, Error };

// Message-box buttons and results with the Windows values.
enum class UiButtons { Ok = 0, OkCancel = 1, YesNoCancel = 3, YesNo = 4 };
inline constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

struct MessageBoxRequest {
  String text;
  String caption;
  UiIcon icon = UiIcon::None;
  UiButtons buttons = UiButtons::Ok;
  bool topmost = false;  // shown above every window and brought to the foreground
  WindowRef owner = nullptr;
};

// A question dialog: up to three buttons (numbered from 1), an optional "remember the answer" check
// box, and the picture, size and focus the dialog asks for.
struct QuestionRequest {
  String caption;
  String prompt;
  UiIcon icon = UiIcon::Information;
  struct Button {
    String caption;
    int left = 0;
  };
  std::vector<Button> buttons;
  int defaultButton = 1;  // Enter
  int cancelButton = 1;   // Esc and closing the window
  int focusButton = 1;
  bool offerRemember = false;
  String rememberCaption;
  int height = 0;
  WindowRef owner = nullptr;
};

struct QuestionAnswer {
  int button = 0;  // 1 to the number of buttons; 0 when the dialog was closed otherwise
  bool remember = false;
};

struct ErrorWindowRequest {
  String caption;    // the error class
  String errorCode;  // such as "#kqfile004"
  String text;       // the error output, with the exception list when there is one
  int imageIndex = 0;
};

// A file dialog. The filter is in the class library's form: pairs of description and patterns,
// all separated by '|' ("Brelvane Database(*.brvexe;*.brvppt)|*.brvexe;*.brvppt").
struct FileDialogRequest {
  String title;
  String filter;
  std::string initialFolder;  // UTF-8; empty: the toolkit's choice
  std::string fileName;       // UTF-8; the name offered at first
  bool overwritePrompt = false;  // save: ask before replacing an existing file
  bool pathMustExist = true;     // the chosen file's folder must exist
  bool fileMustExist = false;    // open: only an existing file can be chosen
  WindowRef owner = nullptr;
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // The pressed button as IDOK, IDCANCEL, IDYES or IDNO.
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
  virtual QuestionAnswer AskQuestion(const QuestionRequest& request) = 0;
  virtual void ShowErrorWindow(const ErrorWindowRequest& request) = 0;
  virtual std::string OpenFileDialog(const FileDialogRequest& request) = 0;
  virtual std::string SaveFileDialog(const FileDialogRequest& request) = 0;
};

// Writes each request to a stream (stderr by default) and answers from its script. Without a
// scripted answer a question gets its cancel button and a message box its cancel result (IDOK for
// an OK-only box), so nothing is agreed to that nobody chose. File dialogs answer from a separate
// script of file names; without one they are cancelled. Keeps every request for inspection.
class HeadlessUserInterface : public UserInterface {
 public:
  explicit HeadlessUserInterface(std::ostream* out = nullptr);

  // Answers in order: for a question the button number and the check box, for a message box the
  // result (IDOK...) in the button field.
  void Script(const QuestionAnswer& answer);
  // Reads answers from a text, one per line: a number and optionally the word "remember"
  // ("3 remember"). Lines that are empty or start with '#' are skipped; false on a bad line.
  bool ScriptFromText(const std::string& text);
  // The next open or save dialog chooses this path (UTF-8); an empty path cancels it.
  void ScriptFileName(const std::string& path);

  int ShowMessageBox(const MessageBoxRequest& request) override;
  QuestionAnswer AskQuestion(const QuestionRequest& request) override;
  void ShowErrorWindow(const ErrorWindowRequest& request) override;
  std::string OpenFileDialog(const FileDialogRequest& request) override;
  std::string SaveFileDialog(const FileDialogRequest& request) override;

  std::vector<MessageBoxRequest> MessageBoxes() const;
  std::vector<QuestionRequest> Questions() const;
  std::vector<ErrorWindowRequest> ErrorWindows() const;
  std::vector<FileDialogRequest> FileDialogs() const;

 private:
  bool NextAnswer(QuestionAnswer& answer);
  std::string FileDialog(const char* kind, const FileDialogRequest& request);
  void Print(const std::string& text);

  mutable std::mutex mutex_;
  std::ostream* out_;
  std::deque<QuestionAnswer> script_;
  std::vector<MessageBoxRequest> boxes_;
  std::vector<QuestionRequest> questions_;
  std::vector<ErrorWindowRequest> errors_;
  std::deque<std::string> fileNames_;
  std::vector<FileDialogRequest> fileDialogs_;
};

// A top-most box without owner that takes the foreground, shown through the current interface;
// returns the pressed button.
int ShowTopMostBox(const String& text, const String& caption, UiIcon icon, UiButtons buttons = UiButtons::Ok);

// The current interface; a HeadlessUserInterface on stderr until one is set. nullptr restores it.
std::shared_ptr<UserInterface> CurrentUserInterface();
void SetUserInterface(std::shared_ptr<UserInterface> ui);

}  // namespace platform
