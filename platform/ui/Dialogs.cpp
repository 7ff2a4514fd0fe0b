/*
 * Shows each box as a modal QMessageBox with one OK button. showBox turns carriage returns into
 * line breaks and forces plain text, so text that looks like markup is shown as written.
 */
#include "platform/ui/Dialogs.h"

#include <QMessageBox>
#include <QString>

namespace quorbel::ui {
namespace {

void showBox(QMessageBox::Icon icon, const std::string& caption, const std::string& text) {
  QString shown = QString::fromStdString(text);
  // "\r\n" becomes "\n\n", an empty line between the two parts.
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QMessageBox box(icon, QString::fromStdString(caption), shown, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

QtDialogs::QtDialogs(std::string applicationTitle) : title_(std::move(applicationTitle)) {}

void QtDialogs::error(const std::string& text) { showBox(QMessageBox::Critical, "Error", text); }

void QtDialogs::plain(const std::string& text) { showBox(QMessageBox::NoIcon, title_, text); }

void QtDialogs::exception(const std::string& text) { showBox(QMessageBox::Critical, title_, text); }

}  // namespace quorbel::ui
