// Reading Stata framesets (format 91): zip archives whose members are tagged Stata datasets named
// "<frame>~<four digits>.dta". The archive is listed when the input opens; the member the caller
// chooses is extracted into a private temporary folder and read by the Stata reader.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Lists the members of the archive that the core opened: 0, 7 a list already present, 60 not a
// zip archive, 61 the archive's directory unreadable.
int32_t dtas_open(Environment *env);
// The number of members listed; -1 without a list.
int32_t dtas_member_count(Environment *env);
int32_t dtas_read_members(Environment *env);
// The display name of a member (cut to the caller's buffer of 129 bytes): 0; an index at or
// beyond the count gives an empty name. -1 without a buffer or a list.
int32_t dtas_get_member_name(Environment *env, int32_t index, char *buffer);
// The member whose display name equals name becomes the current one (none leaves it): 0; -1
// without a name or a list.
int32_t dtas_set_member(Environment *env, const char *name);
int32_t dtas_set_first_member(Environment *env);
// Extracts the current member and reads its dictionary: 0; every failure is fatal.
int32_t dtas_read_dict(Environment *env);
int32_t dtas_restore_position(Environment *env);
// Closes the member and the archive and deletes what the extraction left: 0.
int32_t dtas_close(Environment *env);

}  // namespace kr
