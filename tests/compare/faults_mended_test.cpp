// shiftmask_compare where a limit, a link, a list of builds or a saved file is
// not what the command expects: each case as a careful user would meet it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "process.h"

namespace {

using compare_test::Command;
using shiftmask::Child;
using shiftmask::Outcome;

class Mended : public Command {
 protected:
  // The command through the shell, for limits and redirections.
  Outcome Shell(const std::string& command) {
    Child child{{"/bin/sh", "-c", command}, env_};
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  // The names in the test's folder that look like an output's temporary file.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".csv.") != std::string::npos || name.find(".svg.") != std::string::npos)
        out.push_back(name);
    }
    return out;
  }

  // Every row of a csv has the header's number of fields, where no field is quoted.
  static void ExpectWholeRows(const std::string& csv) {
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
};

// ---- Outputs ------------------------------------------------------------------------------------

TEST_F(Mended, AFileSizeLimitIsAFullDiskNotTheEnd) {
  // 4 blocks of 512 bytes: the csv reaches the limit part way through a row, and so does the chart.
  const Outcome o = Shell("ulimit -f 4; exec '" COMPARE "' --serial '" + Path("good_serial") +
                          "' --omp '" + Path("good_omp") + "' --threads 1,2 -n 20 --csv '" +
                          Path("big.csv") + "' --svg '" + Path("chart.svg") + "'");
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("big.csv: File too large; the runs go on without it"), std::string::npos)
      << o.err;
  EXPECT_NE(o.out.find("Verdict:"), std::string::npos) << "no summary: " << o.out;
  ExpectWholeRows(Read("big.csv"));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST_F(Mended, ADanglingLinkGivenForAnOutputCreatesItsTarget) {
  std::filesystem::create_directories(Path("kept"));
  std::filesystem::create_symlink("kept/runs.csv", Path("runs.csv"));
  std::filesystem::create_symlink(Path("kept/chart.svg"), Path("chart.svg"));
  const Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--threads", "1,2",
               "-n", "2", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  for (const char* link : {"runs.csv", "chart.svg"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(std::filesystem::is_symlink(Path(link))) << "the link was replaced";
  }
  EXPECT_EQ(Read("kept/runs.csv").rfind("round,", 0), 0u) << Read("kept/runs.csv");
  EXPECT_NE(Read("kept/chart.svg").find("</svg>"), std::string::npos);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

}  // namespace
