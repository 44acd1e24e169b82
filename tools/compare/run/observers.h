// Several observers of one series, each told every event in turn.
#pragma once

#include <vector>

#include "model/progress.h"

namespace shiftmask {

class Observers : public Observer {
 public:
  explicit Observers(std::vector<Observer*> all) : all_(std::move(all)) {}
  void starting(const Upcoming& next) override;
  void counted(const Setting& setting, const Run& run) override;
  void failed(const Failure& f) override;
  void left_running(const LeftRunning& l) override;
  void csv_failed(const CsvWriteFailed& c) override;
  void ended() override;

 private:
  std::vector<Observer*> all_;
};

}  // namespace shiftmask
