#include "platform/ui/DefaultHandler.h"

#include <QString>
#include <exception>

#include "platform/core/Exceptions.h"

namespace quorbel::ui {

std::string exceptionBoxText(const std::string& message) {
  const QString text = QString::fromStdString(message);
  if (text.isEmpty() || text.back() <= QLatin1Char('.')) return message;
  return message + ".";
}

void runGuarded(Dialogs& dialogs, const std::function<void()>& handler) noexcept {
  try {
    try {
      handler();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      dialogs.exception(exceptionBoxText(e.what()));
    } catch (...) {
      dialogs.exception(exceptionBoxText("Unknown error"));
    }
  } catch (...) {
    // Showing the box failed (out of memory, most likely): nothing more can be done here.
  }
}

}  // namespace quorbel::ui
