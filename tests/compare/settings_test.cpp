// The settings a comparison runs: thread lists, nesting, labels and environments.
#include "cli/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// ---- Thread settings ----------------------------------------------------------------------------

struct ThreadListCase {
  std::vector<std::string> items;  // as --threads splits them at commas
  // Matters to \"powers\" alone: 4096 is accepted on 16 CPUs. A value of 0 means the number is
  // unknown, which rules out \"powers\" but not plain counts.
  long cpus;
  std::vector<int> counts;  // empty: rejected
  std::string error;        // part of the message for a rejected list
};

TEST(ThreadList, ReadsCountsRangesAndPowersAndMergesDuplicates) {
  // \"powers\" doubles from 1 while it stays within the CPU count and then adds the count itself:
  // on 12 CPUs 1, 2, 4, 8 and 12, on 16 no second 16. A range is split at its first dash after the
  // start, so \"1-2-3\" complains of '2-3' while \"-2\" is read as a single bad number.
  // 99999999999 does not fit an int and must still be reported as out of range, not wrapped.
  const ThreadListCase cases[] = {
      {{"4"}, 16, {4}, ""},
      {{"1", "2", "4", "16"}, 16, {1, 2, 4, 16}, ""},
      {{"4", "1", "2"}, 16, {1, 2, 4}, ""},  // ascending, whatever the order given
      {{"1-4"}, 16, {1, 2, 3, 4}, ""},
      {{"3-3"}, 16, {3}, ""},
      {{"2", "4", "2"}, 16, {2, 4}, ""},
      {{"1-4", "3-6", "5"}, 16, {1, 2, 3, 4, 5, 6}, ""},  // overlaps merge
      {{"powers"}, 16, {1, 2, 4, 8, 16}, ""},
      {{"powers"}, 15, {1, 2, 4, 8, 15}, ""},  // the CPU count itself, though no power of two
      {{"powers"}, 12, {1, 2, 4, 8, 12}, ""},
      {{"powers"}, 1, {1}, ""},
      {{"powers", "3", "4-5"}, 8, {1, 2, 3, 4, 5, 8}, ""},
      {{"4096"}, 16, {4096}, ""},
      {{}, 16, {}, "no thread count given"},
      {{""}, 16, {}, "'' is not a whole number"},
      {{"0"}, 16, {}, "0 is not in 1 to 4096"},
      {{"4097"}, 16, {}, "4097 is not in 1 to 4096"},
      {{"99999999999"}, 16, {}, "99999999999 is not in 1 to 4096"},
      {{"-2"}, 16, {}, "'-2' is not a whole number"},
      {{"+2"}, 16, {}, "'+2' is not a whole number"},
      {{"x"}, 16, {}, "'x' is not a whole number"},
      {{"1.5"}, 16, {}, "'1.5' is not a whole number"},
      {{" 2"}, 16, {}, "' 2' is not a whole number"},
      {{"2", "x"}, 16, {}, "'x' is not a whole number"},  // one bad item spoils the list
      {{"4-2"}, 16, {}, "range '4-2' runs backwards"},
      {{"1-"}, 16, {}, "range '1-': '' is not a whole number"},
      {{"1-x"}, 16, {}, "range '1-x': 'x' is not a whole number"},
      {{"1--3"}, 16, {}, "range '1--3': '-3' is not a whole number"},
      {{"1-2-3"}, 16, {}, "range '1-2-3': '2-3' is not a whole number"},
      {{"0-4"}, 16, {}, "range '0-4': 0 is not in 1 to 4096"},
      {{"1-5000"}, 16, {}, "range '1-5000': 5000 is not in 1 to 4096"},
      {{"Powers"}, 16, {}, "'Powers' is not a whole number"},
      {{"powers"}, 0, {}, "powers: the number of logical CPUs is unknown"},
  };
  for (const ThreadListCase& c : cases) {
    std::string items;
    for (const std::string& i : c.items) items += (items.empty() ? "" : ",") + i;
    SCOPED_TRACE(items + " on " + std::to_string(c.cpus) + " CPUs");
    const auto list = shiftmask::parse_thread_list(c.items, c.cpus);
    // A rejected list is compared as an empty one, so a case that expects an error also fails if
    // the list is accepted.
    EXPECT_EQ(list ? *list : std::vector<int>(), c.counts);
    // The whole message must match, and an accepted list must go with an empty one.
    EXPECT_EQ(list ? "" : list.error().why, c.error);
  }
}

TEST(ThreadList, NestedIsTwoCounts) {
  // The number of parts is checked apart from their values: \"4,2,1\" has one too many, while
  // \",2\" has two and fails on the empty first.
  const std::pair<std::string, std::string> bad[] = {
      {"4", "'4' is not OUTER,INNER"},          {"4,2,1", "'4,2,1' is not OUTER,INNER"},
      {"4,0", "'4,0': 0 is not in 1 to 4096"},  {"x,2", "'x,2': 'x' is not a whole number"},
      {",2", "',2': '' is not a whole number"},
  };
  for (const auto& [text, message] : bad) {
    const auto nested = shiftmask::parse_nested(text);
    ASSERT_FALSE(nested) << text;
    EXPECT_EQ(nested.error().why, message);
  }
  // The extra parentheses are needed: the macro would otherwise take the comma inside the braces
  // as the start of another argument.
  EXPECT_EQ(*shiftmask::parse_nested("4,2"), (std::pair{4, 2}));
  EXPECT_EQ(*shiftmask::parse_nested("1,16"), (std::pair{1, 16}));
}

struct Labelled {
  shiftmask::Setting setting;
  std::string label;
  // The threads in all, outer times inner: 4 and 2 make 8. Without a thread count there is no
  // value, since the setting leaves the number to the child's surroundings.
  std::optional<int> team;
  // Only the variables the setting itself adds; what the child would inherit is not part of it.
  shiftmask::Environment own;
  // Program, threads, inner threads, bind and places. An unset one stays as an empty field, so
  // there are four commas in each row.
  std::string csv;
};

TEST(Setting, LabelTeamAndEnvironmentSayWhatTheChildGets) {
  // Nesting shows in three places at once: 4 and 2 give the label 4x2, the list \"4,2\" and a
  // second active level. A bind of \"false\" is labelled unbound but keeps its own word in the
  // environment and the csv.
  const Labelled cases[] = {
      {{.program = "serial"}, "serial", std::nullopt, {}, "serial,,,,"},
      {{.program = "omp"}, "omp", std::nullopt, {}, "omp,,,,"},
      {{.program = "omp", .threads = 4}, "omp x4", 4, {{"OMP_NUM_THREADS", "4"}}, "omp,4,,,"},
      {{.program = "omp", .threads = 4, .inner = 2},
       "omp 4x2",
       8,
       {{"OMP_NUM_THREADS", "4,2"}, {"OMP_MAX_ACTIVE_LEVELS", "2"}},
       "omp,4,2,,"},
      {{.program = "omp", .threads = 4, .bind = "close", .places = "cores"},
       "omp x4 close/cores",
       4,
       {{"OMP_NUM_THREADS", "4"}, {"OMP_PROC_BIND", "close"}, {"OMP_PLACES", "cores"}},
       "omp,4,,close,cores"},
      {{.program = "omp", .threads = 2, .bind = "false"},
       "omp x2 unbound",
       2,
       {{"OMP_NUM_THREADS", "2"}, {"OMP_PROC_BIND", "false"}},
       "omp,2,,false,"},
      {{.program = "omp", .threads = 2, .places = "sockets"},
       "omp x2 sockets",
       2,
       {{"OMP_NUM_THREADS", "2"}, {"OMP_PLACES", "sockets"}},
       "omp,2,,,sockets"},
      {{.program = "omp", .bind = "spread"},
       "omp spread",
       std::nullopt,
       {{"OMP_PROC_BIND", "spread"}},
       "omp,,,spread,"},
  };
  for (const Labelled& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.setting.label(), c.label);
    EXPECT_EQ(c.setting.team(), c.team);
    EXPECT_EQ(c.setting.own_env(), c.own);
    EXPECT_EQ(c.setting.csv_columns(false), c.csv);
  }
  // With --build, the build's name heads the label and the csv columns.
  const shiftmask::Setting built{.program = "omp", .threads = 4, .build_name = "clang"};
  EXPECT_EQ(built.label(), "clang omp x4");
  // Drops the build's name, for places where the build is already given.
  EXPECT_EQ(built.label_within_build(), "omp x4");
  EXPECT_EQ(built.csv_columns(true), "clang,omp,4,,,");
  // The flag alone decides whether the build column is there; false leaves it out even though this
  // setting has a build name.
  EXPECT_EQ(built.csv_columns(false), "omp,4,,,");

  // What the context records: the inherited OMP_* with the setting's own in their place.
  std::string entries[] = {"OMP_SCHEDULE=static", "PATH=/bin", "OMP_PROC_BIND=spread",
                           "OMP_NUM_THREADS=3"};
  // Has the shape of the process environment: pointers to NAME=value strings, ended by a null.
  // They point into entries, which must outlive them.
  char* environment[] = {entries[0].data(), entries[1].data(), entries[2].data(), entries[3].data(),
                         nullptr};
  const shiftmask::Setting close{.program = "omp", .threads = 4, .bind = "close"};
  // 4 replaces the inherited 3 and close replaces spread, OMP_SCHEDULE is kept as the setting says
  // nothing of it, and PATH is left out. The expected list is in order of name, not of the
  // entries.
  EXPECT_EQ(shiftmask::omp_environment(close, environment),
            (shiftmask::Environment{
                {"OMP_NUM_THREADS", "4"}, {"OMP_PROC_BIND", "close"}, {"OMP_SCHEDULE", "static"}}));
  // A serial setting adds nothing of its own, so the three inherited OMP_ values come through
  // unchanged.
  EXPECT_EQ(
      shiftmask::omp_environment({.program = "serial"}, environment),
      (shiftmask::Environment{
          {"OMP_NUM_THREADS", "3"}, {"OMP_PROC_BIND", "spread"}, {"OMP_SCHEDULE", "static"}}));
}

}  // namespace
