// The process-wide option table and its application to environments.
//
// A named option is set by name or table index; its value text is parsed by the record's kind
// and applied to one environment through KR_SetOption or a specialised setter. Applying the
// whole table (KR_ApplyOptionDefaults) runs in index order, so where two options drive the same
// setting the later one wins.
#pragma once

#include <cstdint>

#include "core/environment.h"
#include "core/option_table.h"

namespace kr {

// Loads every record's current value from its default text (records marked keep that are
// already initialised are skipped).
void InitOptionTable();
// Frees the owned texts of every record not marked keep and clears its number and flags 0x1,
// 0x80 (the release that closing the last environment issues).
void option_table_free_values();

// Parses value for record rec: 0, -2 (not a yes/no or keyword value), -3 (no kind). With store
// set the record takes the value; otherwise the number goes to *number and the text into
// buffer (cut to size - 1 bytes, always terminated).
int ParseOptionValue(const char *value, OptionRecord &rec, int32_t *number, char *buffer, int size, bool store);
// Applies option index to the environment through its setter (whose result is ignored). A null
// text applies the record's own values. 0, or -3 for an index outside the table.
int ApplyOptionToEnvironment(int handle, int index, int format_id, const char *text, int32_t number);
// The setter of write-old-ver for the output format id.
void ApplyWriteOldVersion(int handle, int format_id, const char *text);
// Index 0-10 of a database parameter keyword ("server", "user", ... "exec-sql"), or -1.
int LookupDbParameter(const char *name);
// 0 when format_name is a SAS format of the kind that option index asks for (117 date, 118 time,
// any other datetime), else -1 with the message in buffer (of at least kSasCheckMessageSize).
int CheckSasFormatOption(const char *format_name, int option_index, char *buffer);
constexpr int kSasCheckMessageSize = 300;

// Words that the drop/keep, where-statement and auto-optimize options set; nothing reads them.
extern int32_t g_option_drop_keep;
extern int32_t g_option_where_statement;
extern int32_t g_option_auto_optimize;

// ASCII case-insensitive equality of two texts.
bool opt_equal_nocase(const char *a, const char *b);

}  // namespace kr
