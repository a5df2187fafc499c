// Reading SAS transport files, versions 5 (format 12) and 8 (format 88). One reader serves both:
// the open tells the version from the first header and, for version 8, sets the input format id
// to 88. A file may hold several members (datasets); the open lists them and selects the first.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Lists the members of the file the core opened: the number of members (above 0), 0 for a
// library without members, -1 for a damaged version-5 member list. A file that is no transport
// file is fatal ("File is not a SAS TRANSPORT file").
int32_t xpt_open_input(Environment *env);
// The pre-open step of the core: 0 when members were listed, else the open's result.
int32_t xpt_pre_open(Environment *env);
int32_t xpt_member_count(Environment *env);
// The member's name into buffer (kMemberNameSize bytes): 0; an index outside the list gives -1
// (version 5) or -299 (version 8, the buffer emptied).
int32_t xpt_get_member_name(Environment *env, int32_t index, char *buffer);
// Selects the member of that name (without regard to case): 0; else -1 (version 5) or -298
// (version 8), and the first member is selected.
int32_t xpt_set_member(Environment *env, const char *name);
int32_t xpt_set_first_member(Environment *env);
// The variables of the selected member: 0; -2 when the file holds no member; -1 with the message
// set for a damaged dictionary. A selected member that cannot be found is fatal
// ("Member name invalid: %s").
int32_t xpt_read_dict(Environment *env);
// 0 a record, -1 the end of the member's data, -2 a read error (message set).
int32_t xpt_read_record(Environment *env);
// Back to the first observation of the selected member.
int32_t xpt_restore_position(Environment *env);
int32_t xpt_close_input(Environment *env);

}  // namespace kr
