#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "support/FirebirdFixture.h"
#include "support/TempFolder.h"
#include "support/XSession.h"

// The real executable, started on a private X display with a window manager and a
// notification area, and driven with xdotool as a person would.

namespace {

const QString kMainWindow = "^Quorbel - Vers";

class Executable : public ::testing::Test {
 protected:
  void SetUp() override { installProgram(folder.path()); }
  TempFolder folder;
  XSession x;
};

}  // namespace

TEST_F(Executable, MissingLocationShowsTheErrorDialogAndExitsWithZero) {
  ProgramProcess program(x, folder.path(), {"MANUAL"});
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed("^Error$").empty(); }, 15000));
  // The dialog is the program's only window: no main window, no icon.
  QThread::msleep(1500);
  EXPECT_TRUE(x.visibleWindowsNamed(kMainWindow).empty());
  EXPECT_EQ(x.visibleProgramWindows().size(), 1u);
  x.pressKey(x.visibleWindowsNamed("^Error$").front(), "Return");
  ASSERT_TRUE(program.waitForExit(10000));
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(Executable, ManualStartShowsTheWindowAndClosingItExitsWithZero) {
  FirebirdFixtureDb db(folder.file("operadora.fdb"));
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + db.path() + "\n");
  ProgramProcess program(x, folder.path(), {"manual"});
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed(kMainWindow).empty(); }, 15000));
  // The window and the icon.
  EXPECT_TRUE(XSession::waitUntil([&] { return x.visibleProgramWindows().size() == 2; }, 5000));
  x.pressKey(x.visibleWindowsNamed(kMainWindow).front(), "alt+F4");
  ASSERT_TRUE(program.waitForExit(10000));
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(Executable, NormalStartShowsOnlyTheIconUntilItIsClicked) {
  FirebirdFixtureDb db(folder.file("operadora.fdb"));
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + db.path() + "\n");
  ProgramProcess program(x, folder.path(), {"MANUAL2"});
  ASSERT_TRUE(XSession::waitUntil([&] { return x.visibleProgramWindows().size() == 1; }, 15000));
  QThread::msleep(1500);
  EXPECT_TRUE(x.visibleWindowsNamed(kMainWindow).empty());
  const auto icon = x.visibleProgramWindows();
  ASSERT_EQ(icon.size(), 1u);

  // A single click shows the window once the double-click time has passed.
  x.clickWindow(icon.front());
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed(kMainWindow).empty(); }, 5000));
  x.screenshot(QString::fromStdString(folder.file("window.png")));
  x.pressKey(x.visibleWindowsNamed(kMainWindow).front(), "alt+F4");
  ASSERT_TRUE(program.waitForExit(10000));
  EXPECT_EQ(program.exitCode(), 0);
}
