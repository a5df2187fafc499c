// The registry of the formats the library knows: one row per format variant, found by file
// extension or short name, with the format id the open exports take.
#pragma once

#include <string_view>

#include "korrapin.h"

namespace kr {

constexpr int kFormatRecordCount = 85;

extern const KR_FormatRecord format_registry[kFormatRecordCount];

// KR_FileInfoGetIndex: mode 1 looks for a short name, mode 2 for the extension of a path.
int FindFormatRecord(const char *text, int mode, unsigned mask);

// True when one of the ';'-separated patterns accepts the extension ('*' the rest, '?' one
// character, "a-z" a range compared unchanged, anything else equal to the lower-cased character).
bool MatchExtensionPattern(std::string_view patterns, std::string_view extension);

// The characters after the last '.' of the last component of a path ('/' and '\' both separate;
// a leading drive "X:" is part of no component); empty when there is none.
std::string_view split_extension(std::string_view path);

// 1 for output formats that must know the number of cases before they open (EViews, DDI Codebook).
int format_needs_case_count(int format_id);

}  // namespace kr
