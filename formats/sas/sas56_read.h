// Reading SAS datasets of versions 5 and 6 (input formats 20: .ssd01, .ssd04, .sd2; 52: .ssd;
// 129: the dataset a user-format import opens in a nested environment).
//
// sas6_read_dict recognises what the file holds: a version 7-9 dataset goes to that reader (the
// input id becomes 38); a version 5 VAX/VMS or a 6.03-6.06 dataset is read as a flat file (the
// input id becomes 52); a 6.07+ dataset is read page by page under the id it was opened with.
// The dictionary routine installs the record routine of the layout it found.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 with the message set (module error or logged error). Unreadable structure of a 6.07+
// dataset ends the call through the core's fatal error.
int32_t sas6_read_dict(Environment *env);
// Record routines of layouts 1 (version 5), 2 (6.03-6.06) and 3 (6.07+): 0 a record was stored,
// -1 no more records, -2 error (message set).
int32_t sas5_read_record(Environment *env);
int32_t sas603_read_record(Environment *env);
int32_t sas6_read_record(Environment *env);
// Back to the first record, of whichever layout is open (a 6.07+ dataset opened as format 52
// keeps that id): 0; 19 without an open dataset; -1 when the first record cannot be sought.
// Rereading the first data page of a 6.07+ dataset fails through the core's fatal error.
int32_t sas6_restore_position_v5(Environment *env);
int32_t sas6_restore_position(Environment *env);
// Frees the reader's state: 0, 19 without one.
int32_t sas6_close_input(Environment *env);

}  // namespace kr
