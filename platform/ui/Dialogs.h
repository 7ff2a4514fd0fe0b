#pragma once
#include <string>

namespace quorbel::ui {

// The program's message boxes. Texts are UTF-8; a carriage return in them breaks the line,
// as it does in a Windows message box.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Caption "Error", the error icon, one "OK" button.
  virtual void error(const std::string& text) = 0;
  // The application title as caption, no icon, one "OK" button.
  virtual void plain(const std::string& text) = 0;
  // The default exception handler's box: the application title, the critical icon, "OK".
  virtual void exception(const std::string& text) = 0;
};

// Modal message boxes centred on the screen.
class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(std::string applicationTitle);
  void error(const std::string& text) override;
  void plain(const std::string& text) override;
  void exception(const std::string& text) override;

 private:
  std::string title_;
};

}  // namespace quorbel::ui
