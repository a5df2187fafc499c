// Reading GenStat books (input format 68). A book is a container: its spreadsheets are the
// members, listed when the book opens; the selected one becomes the dataset. The dictionary read
// loads every column of the selected sheet into memory and each record call decodes one row.
// Plain and gzip-compressed books read alike.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The open step: reads the header and the directory of spreadsheets. 0, or the module's code with
// its sentence in the message buffer.
int32_t gwb_open_input(Environment *env);
// The number of spreadsheets; -1 without a book.
int32_t gwb_member_count(Environment *env);
// The name of spreadsheet index (whole, cut on a character boundary to the member-name room,
// trailing blanks removed). 0; 301 for an index out of range, 302 for a null buffer, 7 without a
// book.
int32_t gwb_get_member_name(Environment *env, int32_t index, char *buffer);
// Selects the first spreadsheet of exactly that name (case-sensitive). 0; a name no sheet has
// fails (-1) with the not-found message, 303 an empty name, 9 without a book.
int32_t gwb_select_member(Environment *env, const char *name);
// Selects spreadsheet index. 0; 304 for an index out of range, 10 without a book.
int32_t gwb_select_member_index(Environment *env, int32_t index);
int32_t gwb_set_first_member(Environment *env);
// The selected spreadsheet's kind byte into *kind. 0; 11 without a book.
int32_t gwb_get_sheet_kind(Environment *env, int32_t *kind);
// The variables of the selected spreadsheet: 0, or -1 with the module's error sentence.
int32_t gwb_read_dict(Environment *env);
// One row into the record buffer: 0, -1 at the end (the next call starts at the first row
// again), -2 after an error.
int32_t gwb_read_record(Environment *env);
// Makes the next record the first row again.
int32_t gwb_restore_position(Environment *env);
int32_t gwb_close_input(Environment *env);

}  // namespace kr
