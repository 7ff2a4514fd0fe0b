#pragma once
#include <QObject>
#include <functional>

namespace quorbel::ui {

// Keeps runs from starting inside one another. Code that serves the event loop while it waits
// (the pause between connection attempts) or that must not be entered twice (a run) holds the
// gate busy; a request that arrives meanwhile is held back, at most one of them, and started
// from the event loop once the outermost holder has returned.
class RunGate {
 public:
  class Busy {
   public:
    explicit Busy(RunGate& gate);
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy();

   private:
    RunGate& gate_;
  };

  // Runs the request now, holding the gate, unless the gate is busy or closed.
  void request(std::function<void()> run);
  // Nothing starts any more: the program has given up and only waits to end. The request held
  // back is dropped, and so is every later one.
  void close();
  bool busy() const { return depth_ > 0; }
  bool hasPending() const { return static_cast<bool>(pending_); }

 private:
  void release();
  int depth_ = 0;
  bool closed_ = false;
  std::function<void()> pending_;
  bool scheduled_ = false;
  QObject context_;  // cancels a scheduled start when the gate goes away
};

}  // namespace quorbel::ui
