#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Ending.h"
#include "platform/ui/RunGate.h"
#include "support/TempFolder.h"

namespace quorbel {
class TdtmSistemaTimer;
class TfrmQuorbel;
}  // namespace quorbel

// Records the codes of the errors that reach the data module's handler, then lets the handler
// act on them; onError runs before the handler, with the number of errors so far.
struct ErrorTap {
  explicit ErrorTap(quorbel::TdtmSistemaTimer& dm);
  std::vector<std::int32_t> codes;
  std::function<void(std::size_t count)> onError;
};

// Message boxes that are recorded instead of shown.
class RecordingDialogs final : public quorbel::ui::Dialogs {
 public:
  struct Shown {
    std::string kind;  // "error", "plain" or "exception"
    std::string text;
  };
  void error(const std::string& text) override { record("error", text); }
  void plain(const std::string& text) override { record("plain", text); }
  void exception(const std::string& text) override { record("exception", text); }
  std::vector<Shown> shown;
  std::function<void(const Shown&)> onShow;

 private:
  void record(const char* kind, const std::string& text) {
    shown.push_back({kind, text});
    if (onShow) onShow(shown.back());
  }
};

// The program's data module and main window in this test process, in a program folder of
// their own (with the MariaDB client link beside them), with recorded message boxes and a
// recorded end of the program.
class ProgramHarness {
 public:
  explicit ProgramHarness(std::vector<std::string> arguments = {});
  ~ProgramHarness();

  TempFolder folder;
  RecordingDialogs dialogs;
  quorbel::ui::RunGate gate;
  int terminations = 0;
  // Ends of the process without waiting for the program's thread.
  std::atomic<int> exits{0};
  // Decides as the program does how a closed window ends it.
  quorbel::ui::Ending ending;
  quorbel::Environment environment;

  void writeSistemaIni(const std::string& dir) const;
  void writePgmqIni(const std::string& content) const;

  // Creates the data module and runs its creation handler (as the program's start does).
  quorbel::TdtmSistemaTimer& createDataModule();
  // Creates the main window (after the data module).
  quorbel::TfrmQuorbel& createMainWindow();
  // The log lines of the main window.
  std::vector<std::string> logLines() const;

  // Lets the event loop run until the condition holds or the time is up; returns the condition.
  static bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs);
};
