/*
 * Prepares a question with up to three buttons, has the current user interface ask it, and turns
 * the button pressed into an answer code. InitDialog copies texts and layout from the settings and
 * keeps the pointer in ini. ShowModal packs the visible controls into a request and passes the
 * reply through Click to DoAnswer, which may store the answer permanently. InitDialog must come
 * before ShowModal, because DoAnswer reads ini.
 */
#include "foundation/KQdlgFrm.h"

namespace brv {

namespace {

TDialogControl Control(Integer left, Integer top, Integer width, Integer height) {
  TDialogControl c;
  c.Left = left;
  c.Top = top;
  c.Width = width;
  c.Height = height;
  return c;
}

// The answer code of a button by dialog type (rows: button 1 to 3).
constexpr Integer kAnswers[3][4] = {
    {kAnswerOk, kAnswerYes, kAnswerOk, kAnswerYes},
    {kAnswerNone, kAnswerNo, kAnswerCancel, kAnswerNo},
    {kAnswerNone, kAnswerNone, kAnswerNone, kAnswerCancel},
};

}  // namespace

TFormKQDialog::TFormKQDialog()
    : ImageInfo(Control(6, 4, 39, 39)),
      CheckBoxAskNeverAgain(Control(6, 130, 299, 17)),
      LabelPrompt(Control(62, 15, 238, 74)),
      Button1(Control(62, 96, 75, 25)),
      Button2(Control(146, 96, 75, 25)),
      Button3(Control(230, 96, 75, 25)),
      ImageQuestion(Control(8, 6, 39, 39)),
      ImageWarn(Control(10, 8, 39, 39)),
      ImageError(Control(12, 10, 39, 39)),
      BevelPart(Control(2, 125, 305, 11)) {}

void TFormKQDialog::FormCreate() { iAnswer = kAnswerNone; }

TDialogControl* TFormKQDialog::ButtonNr(Integer n) {
  switch (n) {
    case 1: return &Button1;
    case 2: return &Button2;
    case 3: return &Button3;
    default: return nullptr;
  }
}

Integer TFormKQDialog::InitDialog(TKQRegDlg* dialog) {
  ini = dialog;
  LabelPrompt.Caption = ini->sTextInfo;
  Caption = ini->sTextCaption;
  CheckBoxAskNeverAgain.Caption = ini->sTextAskAgain;
  PopupParent = ini->frmParent;

  TDialogControl* images[4] = {&ImageInfo, &ImageQuestion, &ImageWarn, &ImageError};
  for (TDialogControl* image : images) image->Visible = false;
  Integer imageType = ini->iImageType >= 0 && ini->iImageType <= 3 ? ini->iImageType : kImageInfo;
  // The constructor places the four pictures at staggered positions, so the chosen one is moved to
  // a common spot here.
  images[imageType]->Left = 12;
  images[imageType]->Top = 10;
  images[imageType]->Visible = true;

  // An unknown type falls back to the OK dialog. DoAnswer applies the same test, and the two must
  // agree, or the codes would not fit the captions shown.
  Integer type = ini->iDialogType >= 0 && ini->iDialogType <= 3 ? ini->iDialogType : kDialogOk;
  Button1.Visible = true;
  Button2.Visible = type != kDialogOk;
  Button3.Visible = type == kDialogYesNoCancel;
  switch (type) {
    case kDialogOk:
      Button1.Caption = ini->sTextOk;
      // The rightmost visible button sits at 230 in every layout, with steps of 84 to its left:
      // 146, then 62.
      Button1.Left = 230;
      CancelButton = 1;
      break;
    case kDialogYesNo:
    case kDialogOkCancel:
      Button1.Caption = type == kDialogYesNo ? ini->sTextYes : ini->sTextOk;
      Button2.Caption = type == kDialogYesNo ? ini->sTextNo : ini->sTextCancel;
      Button1.Left = 146;
      Button2.Left = 230;
      CancelButton = 2;
      break;
    default:
      Button1.Caption = ini->sTextYes;
      Button2.Caption = ini->sTextNo;
      Button3.Caption = ini->sTextCancel;
      Button1.Left = 62;
      Button2.Left = 146;
      Button3.Left = 230;
      CancelButton = 3;
      break;
  }
  DefaultButton = 1;

  CheckBoxAskNeverAgain.Visible = ini->bAllowByeBye;
  BevelPart.Visible = ini->bAllowByeBye;
  Height = ini->bAllowByeBye ? 187 : 155;
  return 0;
}

void TFormKQDialog::FormShow() {
  Integer focus = ini ? ini->iFocusOn : 1;
  FocusedButton = focus == 2 || focus == 3 ? focus : 1;
}

void TFormKQDialog::DoAnswer(Integer iButtonNr) {
  Integer type = ini->iDialogType >= 0 && ini->iDialogType <= 3 ? ini->iDialogType : kDialogOk;
  // The button gives the row and the type the column: button 2 with type 2 reads kAnswers[1][2],
  // kAnswerCancel.
  iAnswer = iButtonNr >= 1 && iButtonNr <= 3 ? kAnswers[iButtonNr - 1][type] : kAnswerNone;
  // The answer is stored if the box was offered and ticked, the answer is not the excluded one,
  // and it matches the restriction when there is one. ShowModal returns iAnswer either way.
  if (!CheckBoxChecked || !ini->bAllowByeBye) return;
  if (iAnswer == ini->iNotAllowPermanentAnswer) return;
  if (ini->iAllowPermanentOnlyAnswer != kNoAnswerRestriction && iAnswer != ini->iAllowPermanentOnlyAnswer) return;
  ini->SetAsInteger(iAnswer);
}

void TFormKQDialog::Click(Integer button) {
  // DoAnswer goes first because it sets the iAnswer copied below.
  DoAnswer(button);
  ModalResult = iAnswer;
}

Integer TFormKQDialog::ShowModal() {
  FormShow();
  platform::QuestionRequest request;
  request.caption = Caption;
  request.prompt = LabelPrompt.Caption;
  const platform::UiIcon icons[4] = {platform::UiIcon::Information, platform::UiIcon::Question,
                                     platform::UiIcon::Warning, platform::UiIcon::Error};
  const TDialogControl* images[4] = {&ImageInfo, &ImageQuestion, &ImageWarn, &ImageError};
  for (int i = 0; i < 4; ++i) {
    if (images[i]->Visible) request.icon = icons[i];
  }
  for (Integer n = 1; n <= 3; ++n) {
    const TDialogControl* b = ButtonNr(n);
    // InitDialog shows buttons without gaps, so entry k of this list, counted from 1, is button k
    // and the reply can be checked against the list size.
    if (b->Visible) request.buttons.push_back({b->Caption, b->Left});
  }
  request.defaultButton = DefaultButton;
  request.cancelButton = CancelButton;
  request.focusButton = FocusedButton;
  request.offerRemember = CheckBoxAskNeverAgain.Visible;
  request.rememberCaption = CheckBoxAskNeverAgain.Caption;
  request.height = Height;
  request.owner = PopupParent;

  platform::QuestionAnswer answer = platform::CurrentUserInterface()->AskQuestion(request);
  // Set before Click, since DoAnswer reads it; a tick counts only if the box was offered.
  CheckBoxChecked = request.offerRemember && answer.remember;
  // Closing the window otherwise is the Esc key: the cancel button.
  Integer button = answer.button >= 1 && answer.button <= static_cast<Integer>(request.buttons.size())
                       ? answer.button
                       : CancelButton;
  Click(button);
  return ModalResult;
}

}  // namespace brv
