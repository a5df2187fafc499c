// Members of containers: transport and CPORT libraries, database tables, R workspaces, Triple-S
// surveys, GenStat books, Minitab projects, Matlab files and Stata framesets. The lists are the
// modules'; these exports only pass the caller's choice on, between opening and the dictionary.
#include <cstring>

#include "core/errors.h"
#include "core/input.h"
#include "formats/registry.h"

namespace kr {

namespace {

// The reader of the open input: database sources go to the driver side whatever their id.
const ReaderOps *member_reader(Environment *env) {
    const TransferState &t = env->transfer;
    if (!t.input_open) return nullptr;
    return &format_ops(t.input_format_id).reader;
}

int read_members(Environment *env) {
    const ReaderOps *r = member_reader(env);
    if (r == nullptr || r->member_count == nullptr) return KR_ERR_GENERAL;
    return guarded(env, KR_ERR_GENERAL, [&] { return r->member_count(env); });
}

int member_name(Environment *env, int index, char *buffer) {
    const ReaderOps *r = member_reader(env);
    if (buffer == nullptr || index < 0 || r == nullptr || r->member_name == nullptr) return KR_ERR_GENERAL;
    char name[kMemberNameSize] = {};
    int result = guarded(env, KR_ERR_GENERAL, [&] { return r->member_name(env, index, name); });
    if (result != 0) return result;
    name[kMemberNameSize - 1] = '\0';
    std::memcpy(buffer, name, std::strlen(name) + 1);
    return 0;
}

int set_member(Environment *env, const char *name) {
    const ReaderOps *r = member_reader(env);
    if (name == nullptr || r == nullptr || r->set_member == nullptr) return KR_ERR_GENERAL;
    return guarded(env, KR_ERR_GENERAL, [&] { return r->set_member(env, name); });
}

int set_first_member(Environment *env) {
    const ReaderOps *r = member_reader(env);
    if (r != nullptr && r->set_first_member != nullptr)
        guarded(env, KR_ERR_GENERAL, [&] { return r->set_first_member(env); });
    return 0;
}

}  // namespace

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_FormatHasMembers(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return format_ops(env->transfer.input_format_id).has(kFormatHasMembers) ? 1 : 0;
}

extern "C" KR_API int KR_ReadMembers(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return read_members(env);
}

extern "C" KR_API int KR_GetMemberName(int handle, int index, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return member_name(env, index, buffer);
}

extern "C" KR_API int KR_SetMember(int handle, const char *name) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return set_member(env, name);
}

extern "C" KR_API int KR_SetFirstMember(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return set_first_member(env);
}

extern "C" KR_API int KR_FormatHasTables(int handle) { return KR_FormatHasMembers(handle); }
extern "C" KR_API int KR_GetNTables(int handle) { return KR_ReadMembers(handle); }
extern "C" KR_API int KR_GetTableName(int handle, int index, char *buffer) {
    return KR_GetMemberName(handle, index, buffer);
}
extern "C" KR_API int KR_SetTable(int handle, const char *name) { return KR_SetMember(handle, name); }
extern "C" KR_API int KR_SetFirstTable(int handle) { return KR_SetFirstMember(handle); }
