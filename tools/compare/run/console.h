// What a series tells on standard error as it goes: the progress line, where
// standard error is a terminal, and each failed run with what it printed.
#pragma once

#include <ostream>
#include <vector>

#include "run/runner.h"

namespace shiftmask {

class Console : public Observer {
 public:
  Console(std::ostream& err, bool progress) : err_(err), progress_(progress) {}
  void starting(const Upcoming& next) override;
  void failed(const Failure& f) override;
  void left_running(const LeftRunning& l) override;
  void ended() override;
  // Where a message goes, the progress line cleared to make room for it.
  std::ostream& message();

 private:
  std::ostream& err_;
  bool progress_;
};

// Tells each observer, in turn.
class Observers : public Observer {
 public:
  explicit Observers(std::vector<Observer*> all) : all_(std::move(all)) {}
  void starting(const Upcoming& next) override;
  void counted(const Setting& setting, const Run& run) override;
  void failed(const Failure& f) override;
  void left_running(const LeftRunning& l) override;
  void ended() override;

 private:
  std::vector<Observer*> all_;
};

// "42s", "3m05s", "1h02m".
std::string duration(double seconds);

}  // namespace shiftmask
