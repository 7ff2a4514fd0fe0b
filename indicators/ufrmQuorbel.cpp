/*
 * The main window of the tray program that sends the indicators. It builds its widgets scaled to
 * the screen and starts its timer, which is hourly, or a manual interval when the first argument
 * is MANUAL. Every tick or click of the button passes through the environment's gate to
 * tmrAtualizarTimer. A run connects to the remote server with the settings of pgmq.ini, picks this
 * APS's pgmq row in situation C or A, counts the consultas groups on the local query, writes each
 * group to the row with one edit and post, and stamps dt_atualizacao. A run ends early by throwing
 * EAbort inside runGuarded.
 */
#include "indicators/ufrmQuorbel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>

#include "connection/udtmSistemaTimer.h"
#include "indicators/Consultas.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/ProgramFolder.h"
#include "platform/ui/DefaultHandler.h"

// The icon lives in the static library's resources, which the linker keeps only when asked for.
static void loadResources() { Q_INIT_RESOURCE(quorbel); }

namespace quorbel {

// Set by the constructor, and cleared by the destructor only if it still points to the window
// being destroyed.
TfrmQuorbel* frmQuorbel = nullptr;

namespace {

// Sizes are given at 96 dots per inch and follow the screen's resolution.
double screenScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, or with a reported resolution of zero or less, the scale is 1; 144 dots per
  // inch give 1.5.
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

QFont fontWithFallback(const QString& family, const QString& fallback, int pixelHeight) {
  QFont font(QFontDatabase::hasFamily(family) ? family : fallback);
  font.setPixelSize(pixelHeight);
  return font;
}

}  // namespace

TfrmQuorbel::TfrmQuorbel(Environment& environment)
    : tblConfiguracao(dtmSistemaTimer->IBODatabase), tblPgmq(ZConnection), environment_(environment) {
  frmQuorbel = this;
  loadResources();
  // Set before FormCreate, which switches to the manual interval when asked.
  tmrAtualizar.setInterval(kHourlyInterval);
  buildLayout();

  ZConnection.Calls = environment.calls;
  tblConfiguracao.setSQL("SELECT * FROM CAB_CONFIGURACAO");
  connect(&tmrAtualizar, &QTimer::timeout, this, &TfrmQuorbel::requestRun);
  connect(btnAtualizar, &QPushButton::clicked, this, &TfrmQuorbel::requestRun);
  TrayIcon.setHint("Quorbel");
  TrayIcon.setIcon(QIcon(":/quorbel/quorbel.png"));
  // A single click and a double click both show the window again, through the same guarded
  // handler.
  TrayIcon.OnClick = [this] { ui::runGuarded(environment_.dialogs, [this] { TrayIconDblClick(); }); };
  TrayIcon.OnDblClick = TrayIcon.OnClick;
  TrayIcon.show();

  FormCreate();
}

TfrmQuorbel::~TfrmQuorbel() {
  if (frmQuorbel == this) frmQuorbel = nullptr;
}

void TfrmQuorbel::buildLayout() {
  const double s = screenScale();
  // Rounds to the nearest pixel: at a scale of 1.5, px(11) is 16.5 plus 0.5, truncated to 17.
  const auto px = [s](int v) { return static_cast<int>(v * s + 0.5); };

  setWindowTitle(QString::fromUtf8("Quorbel - Versão 3.7"));
  setFont(fontWithFallback("Tahoma", "DejaVu Sans", px(11)));
  auto* client = new QWidget(this);
  setCentralWidget(client);

  memSaida = new QPlainTextEdit(client);
  memSaida->setReadOnly(true);
  memSaida->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memSaida->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memSaida->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memSaida->setFont(fontWithFallback("Consolas", "DejaVu Sans Mono", px(13)));
  memSaida->setGeometry(px(11), px(11), px(481), px(281));

  btnAtualizar = new QPushButton(QString::fromUtf8("Transmitir Dados"), client);
  btnAtualizar->setGeometry(px(395), px(302), px(94), px(25));
  setTabOrder(memSaida, btnAtualizar);

  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(true);
  StatusBar->setFixedHeight(px(19));
  setStatusBar(StatusBar);

  resize(px(495), px(349));
  // Centred after the resize, so that width() and height() give the new size.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TfrmQuorbel::FormCreate() {
  StatusBar->showMessage(QString::fromStdString(toUtf8(dtmSistemaTimer->FCaminhoDados)));
  const std::string first = environment_.arguments.empty() ? std::string() : environment_.arguments.front();
  // The comparison ignores case, so "manual" also works, and no argument at all gives the
  // automatic mode with a hidden main form.
  if (equalsIgnoringAsciiCase(first, "MANUAL")) {
    tmrAtualizar.setInterval(kManualInterval);
    setTimerEnabled(true);
  } else {
    setTimerEnabled(true);
    ShowMainForm = false;
  }
}

void TfrmQuorbel::TrayIconDblClick() { setVisible(true); }

void TfrmQuorbel::log(const std::string& line) {
  memSaida->appendPlainText(QString::fromStdString(line));
  // Keeps the latest line in view by scrolling to the bottom after each append.
  memSaida->verticalScrollBar()->setValue(memSaida->verticalScrollBar()->maximum());
}

void TfrmQuorbel::setTimerEnabled(bool enabled) {
  // A running timer is left alone, since starting it again would restart its countdown.
  if (!enabled)
    tmrAtualizar.stop();
  else if (!tmrAtualizar.isActive())
    tmrAtualizar.start();
}

void TfrmQuorbel::requestRun() {
  // The run is handed to the gate, which decides when the closure executes.
  environment_.gate.request([this] {
    BlockingCalls* calls = environment_.calls;
    ui::runGuarded(environment_.dialogs, [this, calls] {
      // A tick or a click that waited behind a blocked call starts nothing once the program is to end.
      if (calls != nullptr) calls->starting();
      tmrAtualizarTimer();
    });
    // Clicks and ticks queued while the run's last call blocked are held back as the earlier ones
    // were, however the run ended.
    if (calls != nullptr) ui::runGuarded(environment_.dialogs, [calls] { calls->starting(); });
  });
}

void TfrmQuorbel::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Minimising hides the window to the notification-area icon; a click there shows it
    // again in its normal state.
    QTimer::singleShot(0, this, [this] {
      setWindowState(windowState() & ~Qt::WindowMinimized);
      hide();
    });
  }
}

void TfrmQuorbel::closeEvent(QCloseEvent* event) {
  event->accept();
  // The close is accepted and the end of the program is requested from the environment.
  environment_.requestEnd();
}

void TfrmQuorbel::ConectarServidorRemoto() {
  const IniFile ini(fileInFolder(dtmSistemaTimer->FDiretorio, "pgmq.ini"));
  log("Conectando ao servidor remoto...");
  try {
    tblConfiguracao.Open();
    const std::string mariadb = fileInFolder(dtmSistemaTimer->FDiretorio, "libmariadb.so");
    // libmariadb.so is used when it exists in the program's folder; otherwise libmysqlclient.so
    // from the same folder.
    ZConnection.LibraryLocation =
        fileExists(mariadb) ? mariadb : fileInFolder(dtmSistemaTimer->FDiretorio, "libmysqlclient.so");
    ZConnection.HostName = ini.readString("Servidor", "HostName", "");
    ZConnection.Database = ini.readString("Servidor", "Database", "");
    ZConnection.User = ini.readString("Servidor", "User", "");
    ZConnection.Password = ini.readString("Servidor", "Password", "");
    ZConnection.Connect();
    FNomeAPS = ini.readString("APS", "Nome", "");
    // A missing or unreadable Prazo gives a deadline of 15.
    FPrazo = ini.readInteger("APS", "Prazo", 15);
    log("Conexão realizada...");
    log("APS: " + toUtf8(FNomeAPS));
  } catch (...) {
    // Whatever failed, the run ends here without a message; its cause is not shown.
    log("Não foi possível conectar ao servidor remoto.");
    throw EAbort();
  }
}

void TfrmQuorbel::gravarGrupo(const std::vector<std::pair<const char*, std::int32_t>>& valores) {
  // The whole group goes out in one edit and one post.
  tblPgmq.Edit();
  for (const auto& [coluna, valor] : valores) tblPgmq.FieldByName(coluna).SetAsInteger(valor);
  tblPgmq.Post();
}

void TfrmQuorbel::tmrAtualizarTimer() {
  using namespace consultas;

  // The timer is stopped only after a successful connection, so a failed connection leaves it
  // running for the next tick.
  ConectarServidorRemoto();
  setTimerEnabled(false);
  log("Início da transmissão em " + formatLogTimestamp(now()));

  // The APS name is quoted by the connection before it is spliced into the statement.
  tblPgmq.setSQL("select * from pgmq where tx_aps = " + ZConnection.quote(FNomeAPS) +
                 " and (tp_situacao='C' or tp_situacao='A')");
  tblPgmq.Open();
  if (tblPgmq.RecordCount() == 0) {
    log("Não existem registros com a situação de coleta");
    throw EAbort();
  }
  Periodo periodo;
  // Only the row the table stands on after opening gives the period, even when several rows
  // qualify.
  periodo.inicio = tblPgmq.FieldByName("dt_inicio").AsDateTime();
  periodo.termino = tblPgmq.FieldByName("dt_termino").AsDateTime();

  fb::Query& qry = dtmSistemaTimer->qryConsulta;
  for (const Grupo& grupo : gruposDaExecucao(periodo, FPrazo)) {
    // Every count of the group is taken before its edit.
    std::vector<std::int32_t> contagens;
    for (const Sentenca& sentenca : grupo.sentencas) {
      // A look-up is opened and then skipped, so it adds nothing to contagens.
      if (sentenca.coluna == nullptr) {
        abrir(qry, sentenca.texto);
        continue;
      }
      contagens.push_back(sentenca.campo != nullptr ? contarCampo(qry, sentenca.texto, sentenca.campo)
                                                    : contar(qry, sentenca.texto));
    }
    // Every count of the group is taken before its edit, so a failing count leaves the row
    // unchanged for that group.
    gravarGrupo(valoresDoGrupo(grupo, contagens));
  }

  // The update time is stamped only after every group has been written.
  tblPgmq.Edit();
  tblPgmq.FieldByName("dt_atualizacao").SetAsDateTime(now());
  tblPgmq.Post();

  log("Fim da atualização em " + formatLogTimestamp(now()));
  log(std::string(55, '-'));
  ZConnection.Disconnect();
  log("Aguardando a próxima transmissão...");
  // The run always returns to the hourly interval, even when the program was started in manual
  // mode.
  tmrAtualizar.setInterval(kHourlyInterval);
  setTimerEnabled(true);
}

}  // namespace quorbel
