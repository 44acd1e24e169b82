// What shiftmask_probe writes on standard output, named once for the probe that writes it and
// the command that reads it: the first line's start, the rows' header, the copies' names.
// Plain constants, so that the probe links nothing of the command.
#pragma once

#include <string_view>

namespace shiftmask::probe_format {

inline constexpr std::string_view header_start = "# shiftmask_probe ";
inline constexpr std::string_view loop_start = "# loop ";

// Each block's row; `site` is which of the copies of one operation at one offset it timed.
inline constexpr std::string_view columns = "round,head,copy,site,position,passes,counter,cpu";
// Before there were sites: the mask's second copy was the copy bitmask_aa.
inline constexpr std::string_view columns_before_sites =
    "round,head,copy,position,passes,counter,cpu";

inline constexpr std::string_view shift_name = "double_bitshift";
inline constexpr std::string_view mask_name = "bitmask";
inline constexpr std::string_view old_second_mask_name = "bitmask_aa";  // the mask at site 1

// The elements every copy's pass updates: the shipped array.
inline constexpr int elements = 100000;

// The loop heads are taken modulo this many bytes: a cache line.
inline constexpr int offsets = 64;

}  // namespace shiftmask::probe_format
