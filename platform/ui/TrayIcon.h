#pragma once
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

namespace quorbel::ui {

// The notification-area icon. A double click acts at once; a single click acts once the
// system's double-click time has passed without a second click.
class TrayIcon : public QObject {
  Q_OBJECT
 public:
  explicit TrayIcon(QObject* parent = nullptr);

  void setHint(const QString& hint);
  void setIcon(const QIcon& icon);
  void show();
  QSystemTrayIcon& systemIcon() { return icon_; }

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

 private:
  void activated(QSystemTrayIcon::ActivationReason reason);
  QSystemTrayIcon icon_;
  QTimer singleClick_;
};

}  // namespace quorbel::ui
