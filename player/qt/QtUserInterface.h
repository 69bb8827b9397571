// QtUserInterface: the platform UserInterface with Qt Widgets: message boxes (top-most ones stay above
// every window and are activated), question dialogs with the "remember" check box, the error window,
// and open and save file dialogs (Qt's own dialogs, the same on every desktop).
//
// Boxes and dialogs are modal and run on the user-interface thread (the QApplication's); a call from
// another thread is carried over to it and blocks until answered. An owner (WindowRef) given to this
// interface must be a QWidget of the Qt front end (MainWindowView::Handle) or null.
#pragma once

#include <QString>

#include "platform/UserInterface.h"

namespace brv {

class QtUserInterface : public platform::UserInterface {
 public:
  int ShowMessageBox(const platform::MessageBoxRequest& request) override;
  platform::QuestionAnswer AskQuestion(const platform::QuestionRequest& request) override;
  void ShowErrorWindow(const platform::ErrorWindowRequest& request) override;
  std::string OpenFileDialog(const platform::FileDialogRequest& request) override;
  std::string SaveFileDialog(const platform::FileDialogRequest& request) override;
};

// A file-dialog filter of the class library ("desc|*.a;*.b|desc2|*.c") as Qt's name filters
// ("desc (*.a *.b);;desc2 (*.c)"); a description without patterns gets "*".
QString QtNameFilters(const platform::String& filter);

QString ToQString(const platform::String& text);

}  // namespace brv
