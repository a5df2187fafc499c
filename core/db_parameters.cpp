// Database source parameters, data-source listing and the memory exports shared with the
// driver libraries.
//
// The password (parameter 2) and the connection string (parameter 4, which usually carries a
// password too) are kept for the driver that connects, and for nothing else: they are never sent
// in a message and the parameter getters answer for them as for parameters that are not set, so
// no caller or component can read them back.
#include <cstdlib>
#include <cstring>

#include "core/environment.h"
#include "formats/sheets_db/db_driver.h"

using namespace kr;

namespace {

// A side of 2 is the output, any other value the input.
int side_of(int side) { return side == 2 ? 2 : 1; }

const char *readable_parameter(Environment *env, int side, int index) {
    if (index == kDbPasswordIndex || index == kDbConnectionStringIndex) return nullptr;
    return db_get_parameter(env, side, index, 0);
}

}  // namespace

extern "C" KR_API int KR_DBSetParm(int handle, int side, int index, const char *text) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return db_set_parameter(env, side, index, text);
}

extern "C" KR_API const char *KR_DBGetParm(int handle, int side, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return nullptr;
    if (side != 2 && !(side & 1)) return nullptr;
    return readable_parameter(env, side, index);
}

extern "C" KR_API int KR_DBGetParmVB(int handle, int side, int index, char *buffer, int size) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const char *text = (side == 2 || (side & 1)) ? readable_parameter(env, side, index) : nullptr;
    if (text == nullptr) text = "";
    size_t n = std::strlen(text);
    if (buffer == nullptr || size <= 0 || n >= static_cast<size_t>(size) - 1) return -1;
    std::memcpy(buffer, text, n + 1);
    return static_cast<int>(n);
}

extern "C" KR_API int KR_DBReadSourcesEx(int handle, int format_id, int side) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (format_id != 24) return -1;
    return db_read_sources(env, format_id, side_of(side));
}

extern "C" KR_API int KR_DBReadSources(int handle, int format_id) { return KR_DBReadSourcesEx(handle, format_id, 1); }

extern "C" KR_API int KR_DBGetSourceEx(int handle, int n, char *name, char *description, int side) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return db_get_source(env, n, name, description, side_of(side));
}

extern "C" KR_API int KR_DBGetSource(int handle, int n, char *name, char *description) {
    return KR_DBGetSourceEx(handle, n, name, description, 1);
}

extern "C" KR_API const char *KR_GetQualifiedTname(int handle, const char *name) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? db_qualified_table_name(env, name) : nullptr;
}

extern "C" KR_API void *KR_AllocMemory(size_t count, size_t size) {
    if (count != 0 && size > SIZE_MAX / count) return nullptr;
    return std::calloc(count, size);
}

extern "C" KR_API void KR_FreeMemory(void *memory) { std::free(memory); }

extern "C" KR_API int KR_SetDriverFolder(const char *folder) { return db_set_driver_folder(folder); }
