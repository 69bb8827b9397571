/*
 * Checks showing, reusing and hiding the progress window on a headless front end, and what remains
 * when the view throws. Both tests hold the window in a unique_ptr that ShowProgressWindow fills
 * and HideProgressWindow empties, so the pointer itself tells whether a window exists.
 */
#include "player/ProgressFrm.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "player/HeadlessWindows.h"

namespace brv {
namespace {

TEST(ProgressWindowTest, ShowMakesOnceHideFrees) {
  ManualEventLoop loop;
  HeadlessPlayerWindows windows(loop);
  std::unique_ptr<TFormProgressLoadGif> frm;
  EXPECT_NO_THROW(HideProgressWindow(frm)) << "hiding a missing window does nothing";

  ShowProgressWindow(frm, &windows, u"", true);
  ASSERT_TRUE(frm);
  auto* view = dynamic_cast<HeadlessProgressView*>(frm->View());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->shown);
  EXPECT_TRUE(view->animating);
  EXPECT_EQ(view->description, u"Saving file. Please wait...") << "an empty description";
  EXPECT_EQ(frm->Label1->Tag, 1379);

  // The raw pointer proves that the second call updates the window in place; the view taken from
  // it above is read again below and belongs to that same window.
  TFormProgressLoadGif* first = frm.get();
  ShowProgressWindow(frm, &windows, u"Loading...", false);
  EXPECT_EQ(frm.get(), first) << "an existing window is reused";
  EXPECT_EQ(view->description, u"Loading...");
  EXPECT_FALSE(view->animating);
  EXPECT_FALSE(frm->PictureVisible);

  HideProgressWindow(frm);
  EXPECT_FALSE(frm);
  ShowProgressWindow(frm, nullptr, u"x", false);
  ASSERT_TRUE(frm) << "without a front end the window keeps its state only";
  EXPECT_TRUE(frm->Visible);
}

TEST(ProgressWindowTest, FailingViewIsHiddenAndNothingEscapes) {
  class FailingView : public HeadlessProgressView {
   public:
    void ShowProgress(const String&, bool) override { throw std::runtime_error("no display"); }
  };
  class FailingWindows : public HeadlessPlayerWindows {
   public:
    using HeadlessPlayerWindows::HeadlessPlayerWindows;
    std::unique_ptr<ProgressView> CreateProgressView() override { return std::make_unique<FailingView>(); }
  };
  ManualEventLoop loop;
  FailingWindows windows(loop);
  std::unique_ptr<TFormProgressLoadGif> frm;
  EXPECT_NO_THROW(ShowProgressWindow(frm, &windows, u"Loading...", true));
  ASSERT_TRUE(frm);
  // The form outlives the exception, but its own flags must fall back to hidden and still.
  EXPECT_FALSE(frm->Visible);
  EXPECT_FALSE(frm->Animating);
}

}  // namespace
}  // namespace brv
