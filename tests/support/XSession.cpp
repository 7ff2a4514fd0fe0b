#include "support/XSession.h"

#include "support/Eventually.h"

#include <QDir>
#include <QElapsedTimer>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

XSession::XSession() {
  auto xvfb = std::make_unique<QProcess>();
  xvfb->setProgram("Xvfb");
  // -displayfd picks a free display and writes its number to standard output.
  // -noreset: by default the server resets when its last client leaves, refusing connections
  // meanwhile; a probe that comes and goes before the window manager or the notification area
  // has connected would then make them fail to start.
  xvfb->setArguments(
      {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-dpi", "96", "-noreset"});
  xvfb->start();
  if (!xvfb->waitForStarted(10000)) throw std::runtime_error("Xvfb did not start");
  QString number;
  QElapsedTimer clock;
  clock.start();
  while (!number.contains('\n') && clock.elapsed() < 20000) {
    xvfb->waitForReadyRead(200);
    number += QString::fromLocal8Bit(xvfb->readAllStandardOutput());
  }
  if (!number.contains('\n')) throw std::runtime_error("Xvfb gave no display number");
  display_ = ":" + number.trimmed();
  processes_.push_back(std::move(xvfb));

  const auto startClient = [this](const QString& program, const QStringList& arguments) -> QProcess& {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->setProgram(program);
    p->setArguments(arguments);
    p->start();
    if (!p->waitForStarted(10000)) throw std::runtime_error(program.toStdString() + " did not start");
    processes_.push_back(std::move(p));
    return *processes_.back();
  };
  // Each must be up before a test starts: without the window manager windows are not closed
  // or activated, without the notification area the program shows no icon.
  const auto waitUntilUp = [](QProcess& client, const std::function<bool()>& up) {
    if (waitUntil(up, kLongMs)) return;
    client.waitForFinished(0);
    throw std::runtime_error(client.program().toStdString() + " did not come up" +
                             (client.state() == QProcess::NotRunning
                                  ? " (ended with code " + std::to_string(client.exitCode()) + ")"
                                  : std::string()) +
                             ": " + client.readAllStandardError().toStdString());
  };
  // The notification area first: mapped before any window manager runs, its panel is adopted by
  // openbox as it starts. Mapped afterwards, openbox now and then drops the panel's map request on
  // a loaded machine and the panel stays hidden for good.
  QProcess& trayer = startClient("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                            "32", "--SetDockType", "true", "--expand", "false"});
  waitUntilUp(trayer, [this] {
    // Its panel (WM_CLASS "panel", "trayer") is shown once the notification area is set up.
    return !run("xdotool", {"search", "--onlyvisible", "--class", "^trayer$"}).trimmed().isEmpty();
  });
  QProcess& openbox = startClient("openbox", {"--sm-disable"});
  waitUntilUp(openbox, [this] { return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); });
}

XSession::~XSession() {
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    (*it)->terminate();
    if (!(*it)->waitForFinished(3000)) {
      (*it)->kill();
      (*it)->waitForFinished(3000);
    }
  }
}

QProcessEnvironment XSession::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display_);
  env.remove("QT_QPA_PLATFORM");
  env.remove("WAYLAND_DISPLAY");
  return env;
}

QString XSession::run(const QString& program, const QStringList& arguments, int timeoutMs) const {
  QProcess p;
  p.setProcessEnvironment(environment());
  p.start(program, arguments);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(1000);
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

namespace {

std::vector<QString> lines(const QString& text) {
  std::vector<QString> out;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) out.push_back(line.trimmed());
  return out;
}

}  // namespace

std::vector<QString> XSession::visibleWindowsNamed(const QString& pattern) const {
  return lines(run("xdotool", {"search", "--onlyvisible", "--name", pattern}));
}

std::vector<QString> XSession::visibleProgramWindows() const {
  return lines(run("xdotool", {"search", "--onlyvisible", "--classname", "^quorbel$"}));
}

void XSession::clickAt(const QString& window, int x, int y, int clicks, int delayMs) const {
  run("xdotool", {"mousemove", "--sync", "--window", window, QString::number(x), QString::number(y)});
  run("xdotool", {"click", "--repeat", QString::number(clicks), "--delay", QString::number(delayMs), "1"});
}

// Two clicks 60 ms apart make a double click.
void XSession::clickWindow(const QString& window, int clicks) const { clickAt(window, 6, 6, clicks, 60); }

void XSession::clickTransmitirDados(const QString& mainWindow, int clicks) const {
  clickAt(mainWindow, 440, 314, clicks, 100);
}

void XSession::pressKey(const QString& window, const QString& key) const {
  run("xdotool", {"windowactivate", "--sync", window});
  run("xdotool", {"key", "--clearmodifiers", key});
}

void XSession::closeWindow(const QString& window) const { run("wmctrl", {"-i", "-c", window}); }

void XSession::screenshot(const QString& file) const {
  run("import", {"-window", "root", file}, 20000);
}

bool XSession::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  return eventually(condition, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(100));
}

void installProgram(const std::string& folder) {
  const fs::path exe = QUORBEL_EXECUTABLE;
  fs::copy_file(exe, fs::path(folder) / "quorbel", fs::copy_options::overwrite_existing);
  fs::create_symlink(fs::canonical(exe.parent_path() / "libmariadb.so"), fs::path(folder) / "libmariadb.so");
}

QProcessEnvironment preloading(QProcessEnvironment environment, const QString& library) {
  environment.insert("LD_PRELOAD", library);
  // A build with AddressSanitizer wants its runtime first among the preloaded libraries.
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment.insert("ASAN_OPTIONS", QString(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  return environment;
}

QProcessEnvironment ConnectionTries::environment() const {
  QProcessEnvironment counted = preloading(QProcessEnvironment(), QUORBEL_COUNT_CONNECTS);
  counted.insert("QUORBEL_COUNT_CONNECTS_TO", QString::number(port_));
  counted.insert("QUORBEL_COUNT_CONNECTS_FILE", QString::fromStdString(file_));
  return counted;
}

int ConnectionTries::count() const {
  std::ifstream in(file_);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

ProgramProcess::ProgramProcess(const XSession& session, const std::string& folder, const QStringList& arguments,
                               const QProcessEnvironment& extra, const std::vector<int>& ignored) {
  static std::atomic<int> started{0};
  errorFile_ = folder + "stderr-" + std::to_string(++started) + ".txt";
  QProcessEnvironment environment = session.environment();
  environment.insert(extra);
  process_.setProcessEnvironment(environment);
  process_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  process_.setStandardErrorFile(QString::fromStdString(errorFile_));
  // Started from another working folder, as through a shortcut: the settings still come
  // from the program's own folder.
  process_.setWorkingDirectory(QDir::tempPath());
  // In the child, before the program is executed: an ignored signal stays ignored across exec.
  process_.setChildProcessModifier([ignored] {
    for (const int number : ignored) ::signal(number, SIG_IGN);
  });
  process_.start(QString::fromStdString(folder + "quorbel"), arguments);
  if (!process_.waitForStarted(10000)) throw std::runtime_error("the program did not start");
}

ProgramProcess::~ProgramProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
  const std::string text = standardError();
  if (!text.empty()) std::cerr << "---- the program's standard error ----\n" << text << "----\n";
}

std::string ProgramProcess::standardError() const {
  std::ifstream in(errorFile_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ProgramProcess::endedByTheGrace() const {
  return standardError().find("did not end within") != std::string::npos;
}

bool ProgramProcess::endWaitsForTheEngine() const {
  return standardError().find("waiting for the embedded Firebird engine") != std::string::npos;
}

std::vector<std::string> ProgramProcess::endMessages() const {
  std::istringstream text(standardError());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);)
    if (line.rfind("quorbel: ", 0) == 0) lines.push_back(line);
  return lines;
}

bool ProgramProcess::waitForExit(int timeoutMs) { return process_.waitForFinished(timeoutMs); }

int ProgramProcess::exitCode() const {
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool ProgramProcess::running() const { return process_.state() != QProcess::NotRunning; }

void ProgramProcess::sendSignal(int number) const {
  if (running()) ::kill(static_cast<pid_t>(process_.processId()), number);
}

bool ProgramProcess::signalPending(int number) const {
  std::ifstream status("/proc/" + std::to_string(process_.processId()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Signals sent to the process, and to one of its threads.
    if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
    const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
    if ((pending >> (number - 1) & 1) != 0) return true;
  }
  return false;
}

bool ProgramProcess::hasLoaded(const std::string& name) const {
  std::ifstream maps("/proc/" + std::to_string(process_.processId()) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

bool ProgramProcess::holdsOpen(const std::string& path) const {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) return false;
  const fs::path fds = "/proc/" + std::to_string(process_.processId()) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    std::error_code readError;
    if (fs::read_symlink(entry.path(), readError) == target) return true;
  }
  return false;
}
