/*
 * Serves user-interface requests without a screen and holds the process's current interface. Each
 * request is recorded, written to a stream as text and answered from a queue filled beforehand, or
 * with a fallback when that queue is empty. Message boxes and questions draw on the same queue, so
 * scripted answers must be in the order in which both kinds appear; file dialogs have their own.
 * One mutex per object guards its queues and records, and a separate global one guards the choice
 * of interface.
 */
#include "platform/UserInterface.h"

#include <iostream>
#include <sstream>

#include "platform/Text.h"

namespace platform {

namespace {

const char* IconName(UiIcon icon) {
  switch (icon) {
    case UiIcon::Information: return "information";
    case UiIcon::Question: return "question";
    case UiIcon::Warning: return "warning";
    case UiIcon::Error: return "error";
    default: return "none";
  }
}

// Guards only the pointer below, which stays null until CurrentUserInterface first needs it.
std::mutex gUiMutex;
std::shared_ptr<UserInterface> gUi;

}  // namespace

// The stream is not owned and must outlive this object.
HeadlessUserInterface::HeadlessUserInterface(std::ostream* out) : out_(out ? out : &std::cerr) {}

void HeadlessUserInterface::Script(const QuestionAnswer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(answer);
}

// All or nothing: answers are collected first and queued only when every line has passed, so a bad
// line leaves the script unchanged.
bool HeadlessUserInterface::ScriptFromText(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<QuestionAnswer> parsed;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second, extra;
    words >> first;
    // An empty first word also covers lines made only of blanks.
    if (first.empty() || first[0] == '#') continue;
    words >> second >> extra;
    int32_t button = 0;
    // A third word makes the line bad. Zero is allowed, as it stands for a dialog closed without a
    // button.
    if (!TryStrToInt(Utf8ToUtf16(first), button) || button < 0 || !extra.empty()) return false;
    if (!second.empty() && second != "remember") return false;
    parsed.push_back(QuestionAnswer{button, second == "remember"});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  script_.insert(script_.end(), parsed.begin(), parsed.end());
  return true;
}

// Takes the answer off the queue, leaving the argument untouched when there is none. The caller
// must hold mutex_, which is not recursive, so locking here would deadlock.
bool HeadlessUserInterface::NextAnswer(QuestionAnswer& answer) {
  if (script_.empty()) return false;
  answer = script_.front();
  script_.pop_front();
  return true;
}

// Called with mutex_ held, which keeps lines from different threads apart; endl flushes each one
// at once.
void HeadlessUserInterface::Print(const std::string& text) {
  (*out_) << text << std::endl;
}

int HeadlessUserInterface::ShowMessageBox(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_.push_back(request);
  Print("[message " + std::string(IconName(request.icon)) + "] " + Utf16ToUtf8(request.caption) + ": " +
        Utf16ToUtf8(request.text));
  QuestionAnswer answer;
  if (NextAnswer(answer)) return answer.button;
  switch (request.buttons) {
    case UiButtons::Ok: return IDOK;
    case UiButtons::YesNo: return IDNO;
    // Covers both button sets that contain Cancel.
    default: return IDCANCEL;
  }
}

QuestionAnswer HeadlessUserInterface::AskQuestion(const QuestionRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  questions_.push_back(request);
  std::string line = "[question " + std::string(IconName(request.icon)) + "] " + Utf16ToUtf8(request.caption) +
                     ": " + Utf16ToUtf8(request.prompt) + " [";
  for (size_t i = 0; i < request.buttons.size(); ++i) {
    line += (i ? " | " : "") + std::to_string(i + 1) + " " + Utf16ToUtf8(request.buttons[i].caption);
  }
  line += "]";
  QuestionAnswer answer;
  if (!NextAnswer(answer)) answer = QuestionAnswer{request.cancelButton, false};
  // Also applies to the fallback: a request without buttons but with cancelButton 1 yields 0.
  if (answer.button < 0 || static_cast<size_t>(answer.button) > request.buttons.size()) answer.button = 0;
  // A scripted "remember" counts only if the dialog offered the check box.
  if (!request.offerRemember) answer.remember = false;
  // Printed after the answer is settled, so the line shows the corrected values rather than the
  // scripted ones.
  Print(line + " -> " + std::to_string(answer.button) + (answer.remember ? " remember" : ""));
  return answer;
}

void HeadlessUserInterface::ShowErrorWindow(const ErrorWindowRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(request);
  Print("[error window] " + Utf16ToUtf8(request.caption) + " " + Utf16ToUtf8(request.errorCode) + ": " +
        Utf16ToUtf8(request.text));
}

void HeadlessUserInterface::ScriptFileName(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileNames_.push_back(path);
}

// The shared body of both dialogs; kind appears only in the printed line, not in the record. An
// empty scripted path is used up and cancels this dialog, leaving the next path for the next one.
std::string HeadlessUserInterface::FileDialog(const char* kind, const FileDialogRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileDialogs_.push_back(request);
  std::string chosen;
  if (!fileNames_.empty()) {
    chosen = fileNames_.front();
    fileNames_.pop_front();
  }
  Print(std::string("[") + kind + " dialog] " + Utf16ToUtf8(request.title) + " (" + Utf16ToUtf8(request.filter) +
        ") in \"" + request.initialFolder + "\" -> " + (chosen.empty() ? "cancelled" : "\"" + chosen + "\""));
  return chosen;
}

std::string HeadlessUserInterface::OpenFileDialog(const FileDialogRequest& request) {
  return FileDialog("open", request);
}

std::string HeadlessUserInterface::SaveFileDialog(const FileDialogRequest& request) {
  return FileDialog("save", request);
}

// Returns a copy, like the other record getters, because a reference would be read after the lock
// is released.
std::vector<FileDialogRequest> HeadlessUserInterface::FileDialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileDialogs_;
}

std::vector<MessageBoxRequest> HeadlessUserInterface::MessageBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::vector<QuestionRequest> HeadlessUserInterface::Questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return questions_;
}

std::vector<ErrorWindowRequest> HeadlessUserInterface::ErrorWindows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

// Creates the headless interface on first use. The returned pointer shares ownership, so a caller
// can finish its call even if another thread replaces the interface meanwhile.
std::shared_ptr<UserInterface> CurrentUserInterface() {
  std::lock_guard<std::mutex> lock(gUiMutex);
  if (!gUi) gUi = std::make_shared<HeadlessUserInterface>();
  return gUi;
}

int ShowTopMostBox(const String& text, const String& caption, UiIcon icon, UiButtons buttons) {
  MessageBoxRequest box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  box.buttons = buttons;
  box.topmost = true;
  // The global lock is already released when the box is shown, so a waiting box does not stop
  // other threads from fetching the interface.
  return CurrentUserInterface()->ShowMessageBox(box);
}

void SetUserInterface(std::shared_ptr<UserInterface> ui) {
  std::lock_guard<std::mutex> lock(gUiMutex);
  // After a null pointer, the next CurrentUserInterface call makes a new headless interface with
  // empty script and records.
  gUi = std::move(ui);
}

}  // namespace platform
