// What a series tells on standard error as it goes: the progress line, where
// standard error is a terminal, each failed run with what it printed, and the
// per-run csv that could not be written.
#pragma once

#include <ostream>
#include <string>

#include "model/progress.h"

namespace shiftmask {

class Console : public Observer {
 public:
  Console(std::ostream& err, bool progress) : err_(err), progress_(progress) {}
  void starting(const Upcoming& next) override;
  void failed(const Failure& f) override;
  void left_running(const LeftRunning& l) override;
  void csv_failed(const CsvWriteFailed& c) override;
  void ended() override;

 private:
  // Where a message goes, the progress line cleared to make room for it.
  std::ostream& message();

  std::ostream& err_;
  bool progress_;
};

// "42s", "3m05s", "1h02m".
std::string duration(double seconds);

}  // namespace shiftmask
