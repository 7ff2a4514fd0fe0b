#include "platform/ui/TrayIcon.h"

#include <QApplication>

namespace quorbel::ui {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
  singleClick_.setSingleShot(true);
  // A coarse timer may fire up to 5% early, inside the time a second click may still come.
  singleClick_.setTimerType(Qt::PreciseTimer);
  connect(&singleClick_, &QTimer::timeout, this, [this] {
    if (OnClick) OnClick();
  });
  connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
}

void TrayIcon::setHint(const QString& hint) { icon_.setToolTip(hint); }

void TrayIcon::setIcon(const QIcon& icon) { icon_.setIcon(icon); }

void TrayIcon::show() { icon_.show(); }

void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) {
    singleClick_.start(QApplication::doubleClickInterval());
  } else if (reason == QSystemTrayIcon::DoubleClick) {
    singleClick_.stop();
    if (OnDblClick) OnDblClick();
  }
}

}  // namespace quorbel::ui
