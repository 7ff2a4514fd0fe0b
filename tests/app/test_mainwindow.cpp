/*
 * Tests of the main window, each built the same way through ProgramHarness: write the settings
 * file, create the data module with its connection timer stopped, then create the form and check
 * it. They cover how the first program argument picks the update timer's interval and whether the
 * form is shown, the window's texts, its DPI-scaled geometry and its status bar, the order of log
 * lines, what tray icon clicks do, and how closing the window ends the event loop. Each case uses
 * its own harness, so no state carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <functional>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/ui/Pause.h"
#include "support/ProgramHarness.h"

using namespace quorbel;

TEST(FormCreate, FirstArgumentDecidesHowTheProgramStarts) {
  struct Case {
    std::vector<std::string> arguments;
    bool manual;
  };
  // Only a first argument that is MANUAL as a whole word turns manual mode on, in any letter case
  // and with no trimming. A suffix, a space inside or a leading space turns it off, and so does
  // MANUAL given only as a later argument, while extra arguments after a matching first one change
  // nothing.
  const Case cases[] = {
      {{"MANUAL"}, true},        {{"manual"}, true},    {{"Manual"}, true},  {{"MANUAL2"}, false},
      {{"MANUAL x"}, false},     {{"x", "MANUAL"}, false}, {{}, false},      {{" MANUAL"}, false},
      {{"MANUAL", "extra"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.front());
    ProgramHarness program(c.arguments);
    program.writeSistemaIni("/srv/operadora.fdb");
    // The data module's connection timer is stopped before the form is created, so its ticks do
    // not run in the middle of the checks.
    program.createDataModule().tmrConexao.stop();
    TfrmQuorbel& form = program.createMainWindow();
    EXPECT_TRUE(form.tmrAtualizar.isActive());
    // Manual mode ticks every 2000 ms; otherwise the timer waits 3600000 ms, one hour.
    EXPECT_EQ(form.tmrAtualizar.interval(), c.manual ? 2000 : 3600000);
    EXPECT_EQ(form.ShowMainForm, c.manual);
    EXPECT_FALSE(form.isVisible());  // the start shows it, not the creation
  }
}

TEST(MainWindow, LayoutTextsAndStatusBar) {
  ProgramHarness program;
  // A location of over 300 characters checks that the status bar shows the configured text
  // unchanged, not shortened.
  const std::string location = "servidor:/dados/" + std::string(300, 'x') + "/OPERADORA.FDB";
  program.writeSistemaIni(location);
  program.createDataModule().tmrConexao.stop();
  TfrmQuorbel& form = program.createMainWindow();

  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Quorbel - Versão 3.7"));
  EXPECT_EQ(form.StatusBar->currentMessage().toStdString(), location);
  EXPECT_EQ(form.btnAtualizar->text(), "Transmitir Dados");
  EXPECT_TRUE(form.memSaida->isReadOnly());
  EXPECT_TRUE(form.memSaida->toPlainText().isEmpty());
  EXPECT_EQ(form.TrayIcon.systemIcon().toolTip(), "Quorbel");
  EXPECT_FALSE(form.TrayIcon.systemIcon().icon().isNull());
  const QImage image(":/quorbel/quorbel.png");
  EXPECT_EQ(image.size(), QSize(32, 32));
  EXPECT_FALSE(image.hasAlphaChannel());

  // Design sizes are given for 96 dpi and scaled to the screen, rounding to the nearest pixel. At
  // 120 dpi, s is 1.25, so px(481) is 481 × 1.25 + 0.5 = 601.75, which truncates to 601.
  const double s = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;
  const auto px = [s](int v) { return static_cast<int>(v * s + 0.5); };
  EXPECT_EQ(form.memSaida->geometry(), QRect(px(11), px(11), px(481), px(281)));
  EXPECT_EQ(form.btnAtualizar->geometry(), QRect(px(395), px(302), px(94), px(25)));
  EXPECT_EQ(form.size(), QSize(px(495), px(349)));
  EXPECT_EQ(form.memSaida->font().pixelSize(), px(13));
  EXPECT_EQ(form.font().pixelSize(), px(11));

  // The controls keep their place when the window grows; the status bar follows the bottom.
  form.show();
  // Growing the window must leave the text area and the button at their design positions and
  // sizes, while the status bar moves down to stay on the window's last row of pixels.
  form.resize(px(800), px(600));
  QApplication::processEvents();
  EXPECT_EQ(form.memSaida->geometry(), QRect(px(11), px(11), px(481), px(281)));
  EXPECT_EQ(form.btnAtualizar->geometry(), QRect(px(395), px(302), px(94), px(25)));
  EXPECT_EQ(form.StatusBar->geometry().bottom(), form.height() - 1);
}

TEST(MainWindow, LogLinesAreAppendedInOrder) {
  ProgramHarness program;
  program.writeSistemaIni("/srv/operadora.fdb");
  program.createDataModule().tmrConexao.stop();
  TfrmQuorbel& form = program.createMainWindow();
  form.log("Conectando ao servidor remoto...");
  form.log("APS: São Paulo");
  EXPECT_EQ(program.logLines(), (std::vector<std::string>{"Conectando ao servidor remoto...", "APS: São Paulo"}));
}

TEST(TrayIcon, ClicksShowTheWindowAndMinimisingHidesIt) {
  ProgramHarness program;
  program.writeSistemaIni("/srv/operadora.fdb");
  program.createDataModule().tmrConexao.stop();
  TfrmQuorbel& form = program.createMainWindow();
  QSystemTrayIcon& icon = form.TrayIcon.systemIcon();

  // A double click acts at once.
  emit icon.activated(QSystemTrayIcon::Trigger);
  // No events are processed between the emit and the check, so the double click must show the
  // window synchronously, even right after a Trigger.
  emit icon.activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form.isVisible());

  // Minimising hides the window; a single click shows it once the double-click time has passed.
  form.showMinimized();
  // Hiding after minimising happens only once events are served, so the test waits up to 5000 ms
  // for it.
  EXPECT_TRUE(ProgramHarness::processEventsUntil([&] { return !form.isVisible(); }, 5000));
  QElapsedTimer sinceClick;
  sinceClick.start();
  emit icon.activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(ProgramHarness::processEventsUntil([&] { return form.isVisible(); }, 5000));
  // A single click is acted on only after the double-click interval has passed, so the window
  // cannot appear earlier than that.
  EXPECT_GE(sinceClick.elapsed(), QApplication::doubleClickInterval());
  EXPECT_FALSE(form.isMinimized());

  // A click while the window is visible changes nothing.
  const QRect before = form.geometry();
  // Once the window is visible, a double click must neither hide it nor move or resize it.
  emit icon.activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.geometry(), before);
}

TEST(MainWindow, ClosingEndsThroughTheEventLoopOnlyWhenNothingElseIsUnderWay) {
  using Close = std::function<void()>;
  struct Case {
    const char* name;
    std::function<void(ProgramHarness&, const Close&)> closeFrom;
    bool atOnce;
  };
  // Closing from the main loop ends it without recording a termination. Closing from inside the
  // pause or a nested loop records exactly one termination instead.
  const Case cases[] = {
      {"the event loop", [](ProgramHarness&, const Close& close) { close(); }, false},
      {"a pause between connection attempts",
       [](ProgramHarness& program, const Close& close) {
         // The zero-delay close runs only because the pause serves queued events while it waits.
         QTimer::singleShot(0, close);
         ui::pauseServingEvents({3, std::chrono::milliseconds(1)}, program.gate);
       },
       true},
      {"the loop of a message box",
       [](ProgramHarness&, const Close& close) {
         QEventLoop box;
         // The close runs inside a nested QEventLoop, as it would inside a modal message box, and
         // the nested loop is then quit so the case can continue.
         QTimer::singleShot(0, [&] {
           close();
           box.quit();
         });
         box.exec();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHarness program({"MANUAL"});
    program.writeSistemaIni("/srv/operadora.fdb");
    program.createDataModule().tmrConexao.stop();
    TfrmQuorbel& form = program.createMainWindow();
    form.tmrAtualizar.stop();
    form.show();
    QObject scope;  // drops the timers below once the case is over
    bool leftByTheTest = false;
    QTimer::singleShot(0, &scope, [&] {
      c.closeFrom(program, [&] { form.close(); });
      // The real end at once does not return; the recorded one leaves the loop running.
      if (program.terminations > 0) QCoreApplication::exit(0);
    });
    // This is a guard: if closing never ends the loop, the test leaves it after 5 s and the check
    // below fails, instead of hanging.
    QTimer::singleShot(5000, &scope, [&] {
      leftByTheTest = true;
      QCoreApplication::exit(0);
    });
    // This blocks until some code calls QCoreApplication::exit.
    program.ending.runEventLoop();
    EXPECT_EQ(program.terminations, c.atOnce ? 1 : 0);
    EXPECT_FALSE(leftByTheTest);
    EXPECT_FALSE(form.isVisible());
  }
}
