#include <gtest/gtest.h>

#include <errmsg.h>

#include <vector>

#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/ui/DefaultHandler.h"
#include "support/Eventually.h"
#include "support/RunFixture.h"

using namespace quorbel;

// The indicator server's session lost under a run: the server ends it from its side, as it does
// when it stops or restarts, while the test server itself goes on serving the other tests.

namespace {

// The program's session: the one in the test database that belongs neither to the fixture nor to
// the watching session.
std::string programSession(MariaDbSession& watcher, const MariaDbFixture& server, const std::string& fixtureSession,
                           const std::string& extra = "") {
  return watcher.value("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + server.database() +
                       "' AND ID <> CONNECTION_ID() AND ID <> " + fixtureSession + extra + " LIMIT 1");
}

// The client's own message for a session it has lost, in the default handler's box: the client
// library is made to give both of them (the loss noticed during a statement, and after it).
bool showsALostSession(const MariaDbFixture& server, const std::string& text) {
  const auto lost = server.openSession();
  server.openSession()->execute("KILL CONNECTION " + lost->value("SELECT CONNECTION_ID()"));
  std::vector<std::string> messages;
  for (int i = 0; i < 2; ++i) {
    const auto failure = lost->failure("SELECT 1");
    if (failure.number != CR_SERVER_LOST && failure.number != CR_SERVER_GONE_ERROR)
      throw std::runtime_error("unexpected error " + std::to_string(failure.number) + " after the session's end");
    messages.push_back(ui::exceptionBoxText(failure.what()));
  }
  return text == messages[0] || text == messages[1];
}

}  // namespace

TEST(LostServer, SessionLostBetweenTwoPostsShowsTheClientMessageAndTheNextClickRecovers) {
  struct Case {
    const char* name;
    bool ended;                        // by the server, while the post waits
    std::chrono::seconds readTimeout;  // of the program's connection
  };
  const Case cases[] = {
      {"ended by the server", true, mysql::Connection().ReadTimeout},
      {"silent beyond the read time-out", false, std::chrono::seconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    f.form->ZConnection.ReadTimeout = c.readTimeout;
    const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-12-31");
    // The third group's post waits on the server, so the session can be ended right then.
    f.servidor.execute(
        "CREATE TRIGGER slow_nr_03 BEFORE UPDATE ON pgmq FOR EACH ROW BEGIN "
        "IF NOT (NEW.nr_03_a <=> OLD.nr_03_a) THEN DO SLEEP(5); END IF; END");
    const std::string fixtureSession = f.servidor.select("SELECT CONNECTION_ID()").at(0).at(0).value();
    const auto endWaitingSession = [&] {
      const auto watcher = f.servidor.openSession();
      std::string session;
      if (!eventually(
              [&] {
                session = programSession(*watcher, f.servidor, fixtureSession, " AND STATE = 'User sleep'");
                return session != "NULL";
              },
              std::chrono::seconds(20), std::chrono::milliseconds(20)))
        return false;
      watcher->execute("KILL CONNECTION " + session);
      return true;
    };

    std::atomic<bool> ended{false};
    std::thread ender;
    if (c.ended) ender = std::thread([&] { ended = endWaitingSession(); });
    f.click();
    if (c.ended) {
      ender.join();
      ASSERT_TRUE(ended);
    } else {
      // The server would go on with the post that the program gave up on.
      ASSERT_TRUE(endWaitingSession());
    }

    ASSERT_EQ(f.program.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.program.dialogs.shown[0].kind, "exception");
    EXPECT_TRUE(showsALostSession(f.servidor, f.program.dialogs.shown[0].text)) << f.program.dialogs.shown[0].text;
    // The first two groups stay written; the third and later ones and the stamp keep their values.
    EXPECT_EQ(f.pgmq(row, "nr_01"), "0");
    EXPECT_EQ(f.pgmq(row, "nr_02_c"), "0");
    EXPECT_EQ(f.pgmq(row, "nr_03_a"), "NULL");
    EXPECT_EQ(f.pgmq(row, "nr_10_c"), "-1");
    EXPECT_EQ(f.pgmq(row, "dt_atualizacao"), "NULL");
    EXPECT_FALSE(f.form->tmrAtualizar.isActive());
    EXPECT_FALSE(f.form->ZConnection.Connected()) << "a lost session must not be kept";

    // The server answers again: a click runs a complete run and re-arms the timer.
    f.servidor.execute("DROP TRIGGER slow_nr_03");
    f.program.dialogs.shown.clear();
    f.click();
    EXPECT_TRUE(f.program.dialogs.shown.empty());
    EXPECT_EQ(f.program.logLines().back(), "Aguardando a próxima transmissão...");
    EXPECT_EQ(f.pgmq(row, "nr_03_a"), "0");
    EXPECT_NE(f.pgmq(row, "dt_atualizacao"), "NULL");
    EXPECT_TRUE(f.form->tmrAtualizar.isActive());
    EXPECT_EQ(f.form->tmrAtualizar.interval(), 3600000);
  }
}

TEST(LostServer, SessionLeftOpenByAFailedRunAndEndedMeanwhileFailsTheNextRunLoudly) {
  RunFixture f;
  f.click();  // no candidate row: the run ends early and leaves its session open
  ASSERT_EQ(f.program.logLines().back(), "Não existem registros com a situação de coleta");
  ASSERT_TRUE(f.form->ZConnection.Connected());
  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-12-31");

  const std::string fixtureSession = f.servidor.select("SELECT CONNECTION_ID()").at(0).at(0).value();
  {
    const auto watcher = f.servidor.openSession();
    const std::string session = programSession(*watcher, f.servidor, fixtureSession);
    ASSERT_NE(session, "NULL");
    watcher->execute("KILL CONNECTION " + session);
  }

  f.click();
  ASSERT_EQ(f.program.dialogs.shown.size(), 1u) << "a run on a dead session must not pass for a success";
  EXPECT_EQ(f.program.dialogs.shown[0].kind, "exception");
  EXPECT_TRUE(showsALostSession(f.servidor, f.program.dialogs.shown[0].text)) << f.program.dialogs.shown[0].text;
  const auto lines = f.program.logLines();
  EXPECT_EQ(lines[lines.size() - 2], "APS: Centro");
  EXPECT_EQ(lines.back().rfind("Início da transmissão em ", 0), 0u);
  EXPECT_EQ(f.pgmq(row, "dt_atualizacao"), "NULL");

  f.program.dialogs.shown.clear();
  f.click();
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  EXPECT_EQ(f.program.logLines().back(), "Aguardando a próxima transmissão...");
  EXPECT_NE(f.pgmq(row, "dt_atualizacao"), "NULL");
}
