// The shift/mask ratio from the probe's short blocks: every loop-head offset,
// several fresh processes, interrupted blocks left out.
//
// Each round of a probe process times, at one offset and in random order,
// each operation at each of its sites: the double shift and the mask, each at
// loop heads alike modulo 64 and different above. Every figure is worked in
// logarithms of ratios of blocks of one round, where the clock speed of the
// moment cancels:
//   d = mean over sites s of log(shift_s / mask_s)     the comparison
//   a = log(mask_1 / mask_0)                          A/A: the mask's site effect
// and the shift's site effect likewise. A cell is one offset in one process:
// the mean of its rounds' d (or a), each site's mean weighing alike.
//
// The census is exp of the mean over the offsets every process timed, with
// a 95% interval of the measurement alone: each process's mean over those
// offsets, then Student's t over the processes. That is the crossed model
// with offsets fixed: the probe times every offset modulo 64 there is, so
// their spread is the answer's, not its error. The `ratio` takes the offsets
// as a sample instead (the crossed random-effects model of calibration.h):
// the mean of a layout drawn like them.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "model/calibration.h"
#include "model/probe.h"

namespace shiftmask::probe {

// Which rule, if any, leaves each block out: `drops[i]` for `blocks[i]`.
std::vector<Drop> drops(const std::vector<Block>& blocks);

// The figures from every process's blocks.
PoolAnalysis analyse(const std::vector<Block>& blocks);

// What the verdict says, and how finely.
PoolVerdict verdict(const PoolAnalysis& result);

// Adds what the blocks alone do not say: each loop's time per update (ns,
// and core cycles where the core clock is known) at each offset and in each
// class, and each loop's geometry at each offset where its layout is known.
void add_facts(PoolAnalysis& result, const LoopFacts& facts);

// Cells: the mean log ratio of each offset in each process, by head, then process.
using CellMap = std::map<int, std::map<int, double>>;

// The mean of `values`, 0 for none.
double mean_of(const std::vector<double>& values);

// Each process's mean over `heads` of its cells there, where it has them.
std::map<int, double> process_means(const CellMap& cells, const std::vector<int>& heads);

// The classes of placements that cost alike, by ratio ascending: see
// probe_classes.cpp. None below two processes.
std::vector<Group> classes(const CellMap& cells, int processes);

// Each head's standard error of its log ratio less each process's mean over
// the offsets every process timed (the process's own effect taken out): 0
// below two processes there.
std::map<int, double> centred_errors(const CellMap& cells, int processes);

// Student's t, its two-sided 95% quantile, for any degrees of freedom > 0.
double student_t_95(double df);

// The regularised incomplete beta function I_x(a, b).
double incomplete_beta(double a, double b, double x);

// The mean with a 95% Student t interval, the quantile exact; unset below two.
std::optional<Estimate> t_interval_exact(const std::vector<double>& values);

}  // namespace shiftmask::probe
