// The findings of a comparison in each output format: text, markdown, csv and
// json for the summary, svg for the chart. One interface; a file per format.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "model/findings.h"

namespace shiftmask {

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void write(std::ostream& out, const Findings& findings) const = 0;
  // What the format has no place for, for standard error; nothing where it has room for all.
  virtual void aside(std::ostream& /*err*/, const Findings& /*findings*/) const {}
};

// "text", "markdown", "csv", "json" or "svg"; null for any other name.
std::unique_ptr<Reporter> reporter(const std::string& format);

std::unique_ptr<Reporter> text_reporter(bool markdown);
std::unique_ptr<Reporter> csv_reporter();
std::unique_ptr<Reporter> json_reporter();
std::unique_ptr<Reporter> svg_reporter();

}  // namespace shiftmask
