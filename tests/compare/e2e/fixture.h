// The one fixture of the end-to-end tests: shiftmask_compare, the built binary, run in a fresh
// folder against fake benchmark programs (shell scripts) on a fake machine, so that what it
// reports never depends on the host: its CPUs, caches, load or clock.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/process.h"

namespace e2e {

// The CPUs the fake machine has online, and all of them the command's to use: a live run and
// its replay with --from see the same machine, on one CPU or on many.
inline constexpr int fake_cpus = 16;

// How long anything that should end by itself may take before a test gives up on it: far
// beyond what any of them takes on a loaded machine, so that only a hang reaches it.
inline constexpr double patience_seconds = 120;

// A shell printf of the two report blocks as the programs print them, with the times that two
// shell expressions give; `mask_first` swaps the blocks, as a calibration build may.
std::string report(const std::string& shift_ms, const std::string& mask_ms,
                   const std::string& line_end = "\\r\\n", bool mask_first = false);

// Shell lines that count a fake's runs as n, in `counter`.
std::string counting(const std::string& counter);

// A fake benchmark program. Its times are shell arithmetic over t, the first count of
// OMP_NUM_THREADS (1 when unset), and n, the runs so far of the fakes that use n, this one's
// included, counted in one file: "1200", "1200 / t", "n % 2 ? 900 : 1100".
class FakeProgram {
 public:
  FakeProgram(std::string name, std::string shift_ms, std::string mask_ms)
      : name_(std::move(name)), shift_(std::move(shift_ms)), mask_(std::move(mask_ms)) {}
  // Shell lines run before the report (a wait, a hang) and after it (an exit status).
  FakeProgram& before(const std::string& shell) {
    before_ += shell;
    return *this;
  }
  FakeProgram& after(const std::string& shell) {
    after_ += shell;
    return *this;
  }
  // How its lines end: CR LF as the programs print them, CR CR LF through a Windows console.
  FakeProgram& line_end(std::string end) {
    end_ = std::move(end);
    return *this;
  }
  // Counts its own runs as n, in a file of its own.
  FakeProgram& counting_alone() {
    alone_ = true;
    return *this;
  }
  const std::string& name() const { return name_; }
  bool alone() const { return alone_; }
  // Its script, counting its runs in `counter` where it uses n, and noting each start in `ran`.
  std::string script(const std::string& counter, const std::string& ran) const;

 private:
  std::string name_, shift_, mask_, before_, after_, end_ = "\\r\\n";
  bool alone_ = false;
};

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& text);
  // An executable file.
  void Script(const std::string& name, const std::string& text);
  void Fake(const std::string& name, const std::string& body) {
    Script(name, "#!/bin/sh\n" + body);
  }
  void Fake(const FakeProgram& fake);
  // Every run count kept by the fakes starts again, and so does the note of what ran.
  void ResetCounts();
  // Whether any fake, or a script that notes it with Ran(), has started since the last reset.
  bool AnythingRan() const;
  std::string Ran() const { return "echo \"$0\" >> '" + Path("ran") + "'\n"; }

  // A file of the fake machine, /proc/stat say, written over the one SetUp wrote.
  void MachineFile(const std::string& file, const std::string& text) {
    Write("machine" + file, text);
  }
  void Unplug(const std::string& file);  // a file of the fake machine removed
  void QuietMachine();                   // the fake machine as SetUp wrote it, afresh

  // The command with `args`, its output captured, killed if it runs past a generous limit.
  shiftmask::Outcome Compare(std::vector<std::string> args,
                             shiftmask::Child::Output output = shiftmask::Child::Output::capture);
  // A shell command line, with the command's environment, for redirections and limits.
  shiftmask::Outcome Shell(const std::string& command);
  // An environment entry for the command, in place of one of the same name.
  void Setenv(const std::string& entry);

  // The processes still running whose first argument is this tree's `name`, say a fake.
  std::vector<int> Running(const std::string& name) const;
  // Ends `pid` and every process below it: a fake's own sleep outlives the shell that ran it.
  static void KillTree(int pid);

  std::string dir_;
  std::vector<std::string> env_;  // for the command: the fake machine's root, at least
};

// The fixture with the fakes most tests use: builds that report steady times, and programs that
// fail, hang or misbehave.
class Fakes : public EndToEnd {
 protected:
  void SetUp() override;
};

// Text as JSON; on a parse error, a failure that shows the text, and null.
nlohmann::json Json(const std::string& text);

// Waits up to `seconds` for `done` to hold, looking every 10 ms; whether it did.
bool WaitFor(const std::function<bool()>& done, double seconds = patience_seconds);

// A per-run csv by columns: its header's names, then each row's fields.
struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The field of `row` under the column `name`; fails the test where there is none.
  std::string at(std::size_t row, const std::string& name) const;
};
CsvTable ParseCsv(const std::string& text);

// A csv cut short by a full disk or a limit still ends in a whole row: it ends in a line end,
// and every row has the header's number of fields, where no field is quoted.
void ExpectWholeRows(const std::string& csv);

// The chart's elements that have a class, as tests/svg_outline.py reads them with Python's XML
// parser, each with the index of the panel it is drawn in (0: none yet) and of its figure (1:
// the first).
struct Drawn {
  std::string cls;
  int figure = 0, panel = 0;
  nlohmann::json element;
  double attribute(const char* name) const {
    return std::stod(element["attributes"][name].get<std::string>());
  }
};
std::vector<Drawn> Outline(const std::string& svg);
// Those of one class, in one panel or (-1) any.
std::vector<Drawn> Only(const std::vector<Drawn>& drawn, const std::string& cls, int panel = -1);

}  // namespace e2e
