#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A private X display for driving the real executable as a person would: Xvfb with a window
// manager (openbox) and a notification-area host (trayer), all ended with the object.
class XSession {
 public:
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  QProcessEnvironment environment() const;
  // Runs an X client (xdotool, ...) on this display; returns its standard output.
  QString run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) const;
  // Visible windows whose title matches the regular expression (xdotool's search).
  std::vector<QString> visibleWindowsNamed(const QString& pattern) const;
  // Visible windows of the program (WM_CLASS instance "quorbel"), whatever their title.
  std::vector<QString> visibleProgramWindows() const;
  void clickWindow(const QString& window, int clicks = 1) const;
  // Clicks "Transmitir Dados" in the program's main window (at 395,302, 94 x 25 at 96 dpi).
  void clickTransmitirDados(const QString& mainWindow, int clicks = 1) const;
  void pressKey(const QString& window, const QString& key) const;
  // Asks the window manager to close the window, as its title bar's close button does. A key
  // bound in the window manager (Alt+F4) is now and then lost on a loaded machine.
  void closeWindow(const QString& window) const;
  // Saves the whole screen as a PNG.
  void screenshot(const QString& file) const;

  // Polls until the condition holds or the time is up.
  static bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
  // A bound for waits on a condition: they end as soon as it holds, so it allows for a loaded machine.
  static constexpr int kLongMs = 60000;

 private:
  // Moves the pointer to (x, y) in the window and clicks there `clicks` times, `delayMs` apart.
  void clickAt(const QString& window, int x, int y, int clicks, int delayMs) const;

  QString display_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

// The real executable copied into a program folder of its own, started on an X display, with
// `extra` added to its environment and the signals `ignored` ignored, as a shell's nohup or a
// background job would leave them. Its standard error is kept (and shown with the test's output
// when the object goes).
class ProgramProcess {
 public:
  ProgramProcess(const XSession& session, const std::string& folder, const QStringList& arguments,
                 const QProcessEnvironment& extra = QProcessEnvironment(), const std::vector<int>& ignored = {});
  ~ProgramProcess();
  bool waitForExit(int timeoutMs);
  int exitCode() const;
  bool running() const;
  QProcess& process() { return process_; }
  // Sends a signal to the running program.
  void sendSignal(int number) const;
  // Whether a signal sent to the program waits to be taken.
  bool signalPending(int number) const;
  // Whether the running program has mapped a shared library whose file name contains `name`.
  bool hasLoaded(const std::string& name) const;
  // Whether the running program holds the file open.
  bool holdsOpen(const std::string& path) const;
  // What the program has written to its standard error so far.
  std::string standardError() const;
  // Whether the program said that its end did not come within the grace, which then ended the
  // process: an end that did not finish in the orderly way.
  bool endedByTheGrace() const;
  // Whether the program said that its end waits for the embedded engine to finish a call.
  bool endWaitsForTheEngine() const;
  // The lines in which the program speaks of its own end on its standard error ("quorbel: ..."),
  // without what the libraries it uses may write there.
  std::vector<std::string> endMessages() const;

 private:
  std::string errorFile_;
  QProcess process_;
};

// Copies the built executable into `folder` with the MariaDB client link beside it.
void installProgram(const std::string& folder);

// `environment` with `library` preloaded into the program (LD_PRELOAD).
QProcessEnvironment preloading(QProcessEnvironment environment, const QString& library);

// Counts the connections that a program started with environment() tries to make to a port, taken or
// refused, in a file of its own.
class ConnectionTries {
 public:
  ConnectionTries(std::string file, int port) : file_(std::move(file)), port_(port) {}
  QProcessEnvironment environment() const;
  int count() const;

 private:
  std::string file_;
  int port_;
};
