// Triple-S surveys (input format 57): an XML metadata document of variables, codes and labels in
// several languages ("modes") and a data file beside it, in fixed columns or comma-separated.
// Each mode is a member of the input; the dictionary carries the labels of the selected one.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// The open step: reads the document, finds and opens the data file, makes the variables. 0, or
// -1 with the message composed.
int32_t sss_open_input(Environment *env);
int32_t sss_member_count(Environment *env);
int32_t sss_get_member_name(Environment *env, int32_t index, char *buffer);
int32_t sss_select_member(Environment *env, const char *name);
int32_t sss_select_member_index(Environment *env);
int32_t sss_read_dict(Environment *env);
int32_t sss_read_record(Environment *env);
int32_t sss_close_input(Environment *env);

// Cuts trailing blanks, tabs, carriage returns and line feeds in place; the new length (0 for null).
int32_t sss_trim_right(char *text);

}  // namespace kr
