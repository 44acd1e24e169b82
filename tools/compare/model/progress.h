// What a series tells as it goes, as events: the runs it starts, counts and
// loses, and the per-run csv it could not write. The reporters word them.
#pragma once

#include <string>

#include "common/process.h"
#include "model/run.h"
#include "model/setting.h"

namespace shiftmask {

// A run about to start: the `done` + 1-th of `of`, counted or warm-up.
struct Upcoming {
  const Setting& setting;
  bool counted = true;
  int done = 0, of = 0;
  bool up_to = false;  // `of` is the most, as with a precision
  double spent = 0;    // seconds since the series began
};

// Why a run does not count: what went wrong, with the figures it rests on.
struct FailureCause {
  enum class Kind {
    not_started,      // `detail`: the system's reason
    timed_out,        // `figure`: the time limit, in seconds
    killed,           // `figure`: the signal
    exited,           // `figure`: the exit status
    too_much_output,  // `figure`: the bytes written to standard output
    unparsable,       // `detail`: what the report parser found wrong
  };
  Kind kind = Kind::exited;
  double figure = 0;
  std::string detail;
};

// A run that failed, counted or warm-up: why, and what it printed.
struct Failure {
  const Setting& setting;
  int round = 0;
  bool counted = true;
  FailureCause cause;
  const Outcome& outcome;
};

// The per-run csv could not take a row; the runs go on without it.
struct CsvWriteFailed {
  std::string what;  // the file, and why it could not be written
};

// Hears each event of a series: the progress line, the per-run csv, the failures.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void starting(const Upcoming&) {}
  virtual void counted(const Setting&, const Run&) {}
  virtual void failed(const Failure&) {}
  virtual void left_running(const LeftRunning&) {}
  virtual void csv_failed(const CsvWriteFailed&) {}
  virtual void ended() {}
};

}  // namespace shiftmask
