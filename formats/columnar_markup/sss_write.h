// Triple-S surveys written (output formats 57 and 89): the version 2.0 metadata document at the
// output path and the data beside it in survey.asc, comma-separated (57) or in fixed columns (89).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/environment.h"

namespace kr {

// Writes the whole metadata document and opens the data file: 0, or -1 with the message composed.
int32_t sss_open_output(Environment *env);
// One record of comma-separated data: 0, or -2 with the message composed.
int32_t sss_write_record(Environment *env);
// One record in fixed columns: 0, or -2 with the message composed.
int32_t sss_write_fixed_record(Environment *env);
int32_t sss_close_output(Environment *env);

// The text with the five XML special characters as entities and characters XML 1.0 cannot hold
// (control characters, invalid UTF-8) as U+FFFD, appended to out.
void XmlEscape(const char *text, size_t length, std::string &out);

}  // namespace kr
