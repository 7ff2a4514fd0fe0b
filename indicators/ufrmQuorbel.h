#pragma once
#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Environment.h"
#include "platform/firebird/Query.h"
#include "platform/mysql/Connection.h"
#include "platform/mysql/Query.h"
#include "platform/ui/TrayIcon.h"

class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace quorbel {

// The main window: the log of the runs, the button that starts a run at once, the status bar
// with the operator database location, the run timer and the notification-area icon. The
// indicator run itself is tmrAtualizarTimer.
class TfrmQuorbel : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kHourlyInterval = 3600000;
  static constexpr int kManualInterval = 2000;

  // Builds the window and its components, then runs FormCreate.
  explicit TfrmQuorbel(Environment& environment);
  ~TfrmQuorbel() override;

  QTimer tmrAtualizar;
  QPlainTextEdit* memSaida = nullptr;
  QPushButton* btnAtualizar = nullptr;
  ui::TrayIcon TrayIcon;
  fb::Query tblConfiguracao;
  mysql::Connection ZConnection;  // before tblPgmq, which takes its session when built
  mysql::Query tblPgmq;
  QStatusBar* StatusBar = nullptr;
  std::string FNomeAPS;
  std::int32_t FPrazo = 0;
  // False when the window is to stay hidden at start (only the icon shows).
  bool ShowMainForm = true;

  void FormCreate();
  void TrayIconDblClick();
  void tmrAtualizarTimer();
  void ConectarServidorRemoto();

  // Appends one line at the end of the log.
  void log(const std::string& line);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void setTimerEnabled(bool enabled);
  // A tick or a click: the run, unless another run or a pause is under way.
  void requestRun();
  // One edit, the group's columns in order, one post.
  void gravarGrupo(const std::vector<std::pair<const char*, std::int32_t>>& valores);
  void buildLayout();

  Environment& environment_;
};

extern TfrmQuorbel* frmQuorbel;

}  // namespace quorbel
