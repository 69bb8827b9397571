// KQdlgFrm: the question dialog of TKQRegDlg as a form model.
//
// The form keeps the layout of its controls (captions, visibility, positions) as the dialog's
// settings ask for them, and shows itself through the current platform::UserInterface. One form
// serves one question: created, prepared with InitDialog, shown with ShowModal, dropped.
#pragma once

#include "foundation/KQreg.h"
#include "platform/UserInterface.h"

namespace brv {

struct TDialogControl {
  bool Visible = true;
  String Caption;
  Integer Left = 0;
  Integer Top = 0;
  Integer Width = 0;
  Integer Height = 0;
};

class TFormKQDialog {
 public:
  TFormKQDialog();

  void FormCreate();
  // Prepares captions, picture, buttons and size from the dialog's settings; returns 0.
  Integer InitDialog(TKQRegDlg* dialog);
  void FormShow();
  void Button1Click() { Click(1); }
  void Button2Click() { Click(2); }
  void Button3Click() { Click(3); }
  // Maps a button to the answer code and remembers the answer when the check box asks for it.
  void DoAnswer(Integer iButtonNr);
  // Shows the dialog and returns its modal result, the answer code.
  Integer ShowModal();

  TDialogControl ImageInfo, CheckBoxAskNeverAgain, LabelPrompt, Button1, Button2, Button3, ImageQuestion,
      ImageWarn, ImageError, BevelPart;
  bool CheckBoxChecked = false;
  TKQRegDlg* ini = nullptr;
  Integer iAnswer = kAnswerNone;

  String Caption;
  Integer ClientWidth = 310;
  Integer Height = 155;
  Integer DefaultButton = 1;  // Enter
  Integer CancelButton = 1;   // Esc
  Integer FocusedButton = 1;
  platform::WindowRef PopupParent = nullptr;
  Integer ModalResult = 0;

 private:
  void Click(Integer button);
  TDialogControl* ButtonNr(Integer n);
};

}  // namespace brv
