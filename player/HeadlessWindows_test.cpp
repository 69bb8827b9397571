/*
 * Checks that the headless main window passes its events through the event loop, and that
 * alignment numbers map to the right constants. The first test records every handler call in one
 * list, so a single comparison covers order, repeats and omissions.
 */
#include "player/HeadlessWindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv {
namespace {

TEST(HeadlessWindowsTest, MainWindowEventsGoThroughTheLoop) {
  ManualEventLoop loop;
  HeadlessPlayerWindows windows(loop);
  HeadlessMainWindow& main = windows.MainWindow();
  std::vector<std::string> calls;
  main.OnShow = [&] { calls.push_back("show"); };
  main.OnActivate = [&] { calls.push_back("activate"); };
  main.OnHomeClick = [&] { calls.push_back("home"); };
  loop.OnClose = [&] { calls.push_back("close"); };
  loop.OnDestroy = [&] { calls.push_back("destroy"); };

  EXPECT_FALSE(main.IsVisible()) << "hidden unless a road shows it";
  main.SetVisible(true);
  main.SetVisible(true);  // already shown: no second show
  main.Activate();
  main.ClickHome();
  // From here the guard drops Activate and ClickHome, while the posted close is still delivered by
  // Run and followed by destroy.
  loop.SetAppIsClosing(true);
  main.Activate();
  main.ClickHome();
  main.CloseByUser();
  loop.Run();
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "activate", "activate", "home", "close", "destroy"}));
}

TEST(HeadlessWindowsTest, AlignmentNumbers) {
  // Only 1 to 5 name an alignment; 0 and numbers outside the range, such as 6 and -1, give alNone.
  const struct {
    Integer number;
    TAlign align;
  } cases[] = {{0, TAlign::alNone},  {1, TAlign::alTop},    {2, TAlign::alBottom}, {3, TAlign::alLeft},
               {4, TAlign::alRight}, {5, TAlign::alClient}, {6, TAlign::alNone},   {-1, TAlign::alNone}};
  for (const auto& c : cases) EXPECT_EQ(AlignFromNumber(c.number), c.align) << c.number;
}

}  // namespace
}  // namespace brv
