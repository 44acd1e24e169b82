/*
 * Picks a reporter by exact, case-sensitive format name, in one chain for a series' findings and
 * one for the probe's. Callers must check for null before writing.
 */
#include "report/reporter.h"

#include "report/probe_report.h"

namespace shiftmask {

std::unique_ptr<Reporter> reporter(const std::string& format) {
  if (format == "text" || format == "markdown") return text_reporter(format == "markdown");
  if (format == "csv") return csv_reporter();
  if (format == "json") return json_reporter();
  if (format == "svg") return svg_reporter();
  return nullptr;
}

// The `probe::` qualifier matters: the same names in shiftmask build reporters for the other
// findings.
std::unique_ptr<ProbeReporter> probe_reporter(const std::string& format) {
  if (format == "text" || format == "markdown") return probe::text_reporter(format == "markdown");
  if (format == "csv") return probe::csv_reporter();
  if (format == "json") return probe::json_reporter();
  if (format == "svg") return probe::svg_reporter();
  return nullptr;
}

}  // namespace shiftmask
