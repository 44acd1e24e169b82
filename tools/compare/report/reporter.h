// The findings in each output format: text, markdown, csv and json for the summary, svg for
// the chart. One interface over each kind of findings, a series' or the probe's; a file per
// format.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "model/findings.h"
#include "model/probe.h"

namespace shiftmask {

template <typename Found>
class ReporterOf {
 public:
  virtual ~ReporterOf() = default;
  virtual void write(std::ostream& out, const Found& findings) const = 0;
  // What the format has no place for, for standard error; nothing where it has room for all.
  virtual void aside(std::ostream& /*err*/, const Found& /*findings*/) const {}
};

using Reporter = ReporterOf<Findings>;
using ProbeReporter = ReporterOf<probe::ProbeFindings>;

// "text", "markdown", "csv", "json" or "svg"; null for any other name.
std::unique_ptr<Reporter> reporter(const std::string& format);
std::unique_ptr<ProbeReporter> probe_reporter(const std::string& format);

// The reporter of `format` for findings of type Found.
template <typename Found>
std::unique_ptr<ReporterOf<Found>> reporter_for(const std::string& format);
template <>
inline std::unique_ptr<Reporter> reporter_for<Findings>(const std::string& format) {
  return reporter(format);
}
template <>
inline std::unique_ptr<ProbeReporter> reporter_for<probe::ProbeFindings>(
    const std::string& format) {
  return probe_reporter(format);
}

std::unique_ptr<Reporter> text_reporter(bool markdown);
std::unique_ptr<Reporter> csv_reporter();
std::unique_ptr<Reporter> json_reporter();
std::unique_ptr<Reporter> svg_reporter();

}  // namespace shiftmask
