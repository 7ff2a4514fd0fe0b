#pragma once
#include <functional>
#include <string>

#include "platform/ui/Dialogs.h"

namespace quorbel::ui {

// The text the default handler shows for an exception message: a period is added unless the
// message is empty or already ends with a period or a character that sorts before it.
std::string exceptionBoxText(const std::string& message);

// Runs a handler that the toolkit calls (a tick, a click) so that no exception crosses the
// event loop: the silent abort shows nothing, any other exception is shown in the default
// handler's box.
void runGuarded(Dialogs& dialogs, const std::function<void()>& handler) noexcept;

}  // namespace quorbel::ui
