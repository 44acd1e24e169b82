#include "fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace e2e {

// Gives the shell line that prints one report. The times are shell arithmetic, worked out only
// when the script runs: "1200 / t" prints 300 where t is 4. line_end lands in printf's format, so
// it is passed as the escapes \r\n, which printf expands.
std::string report(const std::string& shift_ms, const std::string& mask_ms,
                   const std::string& line_end, bool mask_first) {
  const std::string shift = "** DOUBLE BITSHIFT **" + line_end;
  const std::string mask = "** BITMASK **" + line_end;
  const std::string time = "Time elasped: %d milliseconds." + line_end;
  const std::string blocks = mask_first ? mask + time + shift + time : shift + time + mask + time;
  const std::string& first = mask_first ? mask_ms : shift_ms;
  const std::string& second = mask_first ? shift_ms : mask_ms;
  return "printf '" + blocks + "' $((" + first + ")) $((" + second + "))\n";
}

// A missing counter file reads as 0, so the first run gets n=1. The new count is stored before the
// script goes on, so a run that fails later still counts.
std::string counting(const std::string& counter) {
  return "n=$(($(cat \"" + counter + "\" 2>/dev/null || echo 0) + 1))\necho $n > \"" + counter +
         "\"\n";
}

// The order matters: n and t are set before before_ runs, so that before_ can use or change them,
// and the times in the report are worked out after that.
std::string FakeProgram::script(const std::string& counter, const std::string& ran) const {
  const std::string uses = before_ + " " + shift_ + " " + mask_;
  // Looks for n as a whole word, as in "n == 1 ? 0 : 1000"; a script without it keeps no counter.
  // after_ is not searched.
  const bool counts = std::regex_search(uses, std::regex(R"(\bn\b|\$n\b)"));
  return "#!/bin/sh\necho \"$0\" >> '" + ran + "'\n" + (counts ? counting(counter) : "") +
         "t=${OMP_NUM_THREADS:-1}\n" + before_ + report(shift_, mask_, end_) + after_;
}

// A failed mkdtemp returns here with dir_ still empty, which is what TearDown tests for. mkdtemp
// writes the name into the array itself, so the pattern cannot be a literal.
void EndToEnd::SetUp() {
  char pattern[] = "/tmp/shiftmask_e2e.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  QuietMachine();
  env_ = {"SHIFTMASK_COMPARE_SYSROOT=" + Path("machine")};
}

void EndToEnd::TearDown() {
  if (dir_.empty()) return;  // SetUp failed before the folder was made
  // Whatever a fake left running, found by the tree its command line names.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    for (const int pid : Running(entry.path().filename().string())) KillTree(pid);
  }
  std::filesystem::remove_all(dir_);
}

// A machine with nothing else to do: a low load, no CPU time passing, the performance
// governor, 16 CPUs online and usable, and caches that a 400000-byte array fits in.
void EndToEnd::QuietMachine() {
  // Starts from nothing, so a test that changed or unplugged files can call this again for a quiet
  // machine.
  std::filesystem::remove_all(Path("machine"));
  const std::string cpus = "0-" + std::to_string(fake_cpus - 1) + "\n";
  MachineFile("/proc/loadavg", "0.02 0.05 0.01 1/120 4321\n");
  MachineFile("/proc/stat", "cpu  5000 0 2000 900000 100 0 10 0 0 0\n");
  MachineFile("/proc/self/status", "Name:\tshiftmask_compare\nCpus_allowed_list:\t" + cpus);
  MachineFile("/sys/devices/system/cpu/online", cpus);
  MachineFile("/proc/cpuinfo",
              "processor\t: 0\nmodel name\t: Fake CPU @ 2.00GHz\ncpu MHz\t: 1999.9\n");
  MachineFile("/etc/os-release", "NAME=Fake\nPRETTY_NAME=\"Fake Linux 1\"\n");
  MachineFile("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n");
  struct Level {
    const char *index, *level, *type, *size;
  };
  // 400000 bytes are too many for the 48K data cache but fit in the 2048K one.
  for (const Level& c :
       {Level{"index0", "1", "Data", "48K"}, Level{"index1", "1", "Instruction", "32K"},
        Level{"index2", "2", "Unified", "2048K"}}) {
    const std::string cache = "/sys/devices/system/cpu/cpu0/cache/" + std::string(c.index) + "/";
    MachineFile(cache + "level", std::string(c.level) + "\n");
    MachineFile(cache + "type", std::string(c.type) + "\n");
    MachineFile(cache + "size", std::string(c.size) + "\n");
    MachineFile(cache + "shared_cpu_list", "0-1\n");
  }
}

// The base goes first, since the scripts need its folder to be written into.
void Fakes::SetUp() {
  EndToEnd::SetUp();
  Fake(FakeProgram("good_serial", "1200", "1000"));
  // Integer division, as the shell does it: 4 threads give 300 and 250, 7 give 171 and 142.
  Fake(FakeProgram("good_omp", "1200 / t", "1000 / t"));
  // Its time follows the team OMP_NUM_THREADS gives (outer x inner where a second level is
  // active), and doubles under OMP_PROC_BIND=spread.
  Fake(FakeProgram("scaling_omp", "1200 * f / t", "1000 * f / t")
           .before("case $OMP_NUM_THREADS in *,*) o=${OMP_NUM_THREADS%%,*}; "
                   "i=${OMP_NUM_THREADS#*,}\n"
                   "  [ \"$OMP_MAX_ACTIVE_LEVELS\" = 2 ] && t=$((o * i)) || t=$o;; esac\n"
                   "f=1; [ \"$OMP_PROC_BIND\" = spread ] && f=2\n"));
  // Prints a full, believable report and only then fails, so only the exit code tells it from a
  // good run.
  Fake(FakeProgram("failing", "1200", "1000").after("exit 3\n"));
  Fake("garbage", Ran() + "echo 'Segmentation fault (not really)'\n");
  // Hangs until it is killed.
  Fake("hanging", Ran() + "exec sleep 3600\n");
  Fake(FakeProgram("waits_on_terminal", "1", "1").before("[ -t 0 ] && read key\n"));
  // The mask takes 0 ms in run 1 and 1000 ms in later ones, until the counter is reset.
  Fake(FakeProgram("zero_mask_once", "1200", "n == 1 ? 0 : 1000"));
  // The shift's time is the largest 32-bit signed integer; the mask's goes up by one a run:
  // 100001, 100002 and so on.
  Fake(FakeProgram("large_and_alternating", "2147483647", "100000 + n"));
  // Run number $HANG_AT starts a grandchild in its process group, says which group, and waits.
  Fake(FakeProgram("hangs_at_run", "1200", "1000")
           .before("if [ \"$n\" = \"$HANG_AT\" ]; then\n  sleep 3600 &\n  echo $$ > '" +
                   Path("pgid.tmp") + "'\n  mv '" + Path("pgid.tmp") + "' '" + Path("pgid") +
                   "'\n  wait\nfi\n"));
  // Sleeps in the background; its command line names this folder, so that it can be found.
  Fake("linger", "echo $$ >> '" + Path("linger.pids") + "'\nsleep 3600\n");
}

// The file is named with its leading slash, as in "/proc/cpuinfo". A whole folder may be given,
// and one already gone is no error.
void EndToEnd::Unplug(const std::string& file) {
  std::filesystem::remove_all(Path("machine" + file));
}

// A file that cannot be opened reads as an empty string, with no failure raised.
std::string EndToEnd::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void EndToEnd::Write(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
  // The unnamed stream closes at the end of this statement, so the text is on file before a
  // program started next reads it.
  std::ofstream(Path(name), std::ios::binary) << text;
}

void EndToEnd::Script(const std::string& name, const std::string& text) {
  Write(name, text);
  chmod(Path(name).c_str(), 0755);
}

void EndToEnd::Fake(const FakeProgram& fake) {
  // A fake that is alone counts its own runs; the others share one counter, so their n is the
  // run's number across all of them.
  Script(fake.name(),
         fake.script(Path(fake.alone() ? fake.name() + ".count" : "count"), Path("ran")));
}

void EndToEnd::ResetCounts() {
  std::vector<std::filesystem::path> counts;
  // The paths are gathered first and removed afterwards, so the folder does not change under the
  // iterator. Subfolders count too, such as those of the calibration builds.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name == "count" || name == "ran" || name.ends_with(".count")) counts.push_back(e.path());
  }
  for (const auto& path : counts) std::filesystem::remove(path);
}

bool EndToEnd::AnythingRan() const { return std::filesystem::exists(Path("ran")); }

shiftmask::Outcome EndToEnd::Compare(std::vector<std::string> args,
                                     shiftmask::Child::Output output) {
  args.insert(args.begin(), COMPARE);
  shiftmask::Child child{args, env_};
  child.output = output;
  child.timeout_seconds = patience_seconds;
  const shiftmask::Outcome o = shiftmask::run(child);
  // A time-out fails the test but does not end it: the outcome is still returned for the caller's
  // own checks.
  EXPECT_FALSE(o.timed_out) << "the command ran past " << patience_seconds << " s";
  return o;
}

shiftmask::Outcome EndToEnd::Shell(const std::string& command) {
  shiftmask::Child child{{"/bin/sh", "-c", command}, env_};
  child.timeout_seconds = patience_seconds;
  const shiftmask::Outcome o = shiftmask::run(child);
  EXPECT_FALSE(o.timed_out) << "the shell ran past " << patience_seconds << " s";
  return o;
}

void EndToEnd::Setenv(const std::string& entry) {
  // The name keeps its "=", so that setting OMP=1 leaves OMP_NUM_THREADS=4 alone. The entry must
  // hold a "=": without one the name is empty and matches every entry.
  const std::string name = entry.substr(0, entry.find('=') + 1);
  std::erase_if(env_, [&](const std::string& e) { return e.starts_with(name); });
  env_.push_back(entry);
}

// Finds scripts by their second argument: the kernel starts a "#!/bin/sh" file as /bin/sh followed
// by the script's path. A process that ends during the scan reads as empty and matches nothing.
std::vector<int> EndToEnd::Running(const std::string& name) const {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline");
    std::string program, arg;
    std::getline(in, program, '\0');
    std::getline(in, arg, '\0');
    std::ifstream stat(entry.path() / "stat");
    std::string fields;
    std::getline(stat, fields);
    // A process that has died but was not yet waited for does not count as running.
    const bool zombie = fields.find(") Z ") != std::string::npos;
    if (arg == Path(name) && !zombie) found.push_back(std::stoi(entry.path().filename()));
  }
  return found;
}

// Works down the tree and kills children before their parent: once a parent dies, its children get
// another parent and could no longer be found by its pid.
void EndToEnd::KillTree(int pid) {
  kill(pid, SIGSTOP);  // so that it starts no more children while they are found
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string fields;
    std::getline(stat, fields);
    // pid (comm) state ppid ...: the name may hold spaces, so read after its last ')'.
    const std::size_t close = fields.rfind(')');
    if (close == std::string::npos) continue;
    // From "1234 (my sh) S 1200 ..." this reads state S and parent 1200.
    std::istringstream rest(fields.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == pid) KillTree(std::stoi(entry.path().filename()));
  }
  kill(pid, SIGKILL);
}

nlohmann::json Json(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << text;
    return nullptr;
  }
}

// The condition is tried before the clock, so one that already holds succeeds even with 0 seconds
// to wait.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

// One line's fields, quoted as RFC 4180 allows.
std::vector<std::string> Fields(const std::string& line) {
  // Begins with one empty field, so an empty line has one field and "a," has two.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); i++) {
    // Must come before the plain quote case, or a doubled quote would close and reopen the field.
    // The line "a ""b"", c",d gives the fields a "b", c and d.
    if (quoted && line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += line[++i];
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += line[i];
    }
  }
  return out;
}

}  // namespace

// Lines are split before quotes are looked at, so a quoted field must not hold a line break. A row
// of the wrong width fails the test but is kept.
CsvTable ParseCsv(const std::string& text) {
  CsvTable t;
  std::istringstream lines(text);
  std::string line;
  if (std::getline(lines, line)) t.header = Fields(line);
  while (std::getline(lines, line)) {
    t.rows.push_back(Fields(line));
    EXPECT_EQ(t.rows.back().size(), t.header.size()) << line;
  }
  return t;
}

// Catches a file cut off in mid-row, by its missing last newline or too few commas. It counts
// commas inside quotes as well, so it suits rows without them.
void ExpectWholeRows(const std::string& csv) {
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.back(), '\n') << csv;
  std::istringstream lines(csv);
  std::string header;
  std::getline(lines, header);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(std::count(line.begin(), line.end(), ','),
              std::count(header.begin(), header.end(), ','))
        << line;
}

std::string CsvTable::at(std::size_t row, const std::string& name) const {
  const auto column = std::find(header.begin(), header.end(), name);
  if (column == header.end() || row >= rows.size() ||
      std::size_t(column - header.begin()) >= rows[row].size()) {
    ADD_FAILURE() << "no field " << name << " in row " << row;
    return "";
  }
  return rows[row][std::size_t(column - header.begin())];
}

std::vector<Drawn> Outline(const std::string& svg) {
  shiftmask::Child outline_child{{PYTHON, SVG_OUTLINE, svg}, {}};
  outline_child.timeout_seconds = patience_seconds;
  const shiftmask::Outcome o = shiftmask::run(outline_child);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  std::vector<Drawn> out;
  int figure = 0, panel = 0;
  const nlohmann::json outline = Json(o.out);
  EXPECT_EQ(outline["root"], "svg");
  for (const nlohmann::json& e : outline["elements"]) {
    const std::string cls = e["attributes"]["class"];
    // Figures count from 1 and panels start again in each: figure, panel, panel, line, figure
    // become 1/0, 1/1, 1/2, 1/2, 2/0. Other elements belong to the panel listed last before them.
    figure += cls == "figure";
    panel = cls == "figure" ? 0 : panel + (cls == "panel");
    out.push_back({cls, figure, panel, e});
  }
  return out;
}

// A negative panel takes every panel. The figure is not compared, so panel 1 means the first panel
// of each figure.
std::vector<Drawn> Only(const std::vector<Drawn>& drawn, const std::string& cls, int panel) {
  std::vector<Drawn> out;
  for (const Drawn& d : drawn) {
    if (d.cls == cls && (panel < 0 || d.panel == panel)) out.push_back(d);
  }
  return out;
}

}  // namespace e2e
