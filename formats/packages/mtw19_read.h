// Reading Minitab worksheets (format 86, .mwx) and projects (format 85, .mpx) of version 19 and
// later: zip archives of JSON documents (mtw19_layout.h). A project's worksheets are its members;
// the first one is read unless the caller chooses another. Rows are delivered through the record
// routine every Minitab input shares (mtw_state.h), which hands version-19 states to
// mtw19_read_columns.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Opens the archive and its metadata: the worksheet list and the PROJECT_ attributes. 0 or a
// negative code, with the format's sentence as the environment's message.
int32_t mtw19_open_input(Environment *env);
// The number of worksheets; -298 without a state.
int32_t mtw19_member_count(Environment *env);
// The name of worksheet index (at most 128 bytes, cut on a whole character, and a NUL). 0, -297
// without a state, -1 for an index outside the list.
int32_t mtw19_get_member_name(Environment *env, int32_t index, char *buffer);
// Selects the first worksheet of exactly that name. 0, -296 without a state, -494 for a null
// name, -1 when none has it (the selection stays).
int32_t mtw19_set_member(Environment *env, const char *name);
// The dictionary of the selected worksheet. 0 or a negative code, with its sentence as the
// environment's message.
int32_t mtw19_read_dict(Environment *env);
// The next row into the record buffer: 0 a row, -1 no more rows, -293 without a state, -2 after a
// failure (the sentence set and the input closed).
int32_t mtw19_read_columns(Environment *env, int32_t unused);
// Back to the first row (called by the shared rewind for a version-19 state).
void mtw19_rewind(Environment *env);
// Releases everything; 0.
int32_t mtw19_close_input(Environment *env);

// Test hook: the ceiling on an entry's declared size (0 restores the default).
void mtw19_set_entry_ceiling_for_testing(uint64_t bytes);

}  // namespace kr
