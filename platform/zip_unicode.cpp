/*
 * Searches archive entries by name through minizip's current-entry cursor, and maps UTF-8 text
 * with utf8proc inside the caller's own buffer. The two containing-text searches share one loop,
 * which leaves the cursor on the match. The mapping uses the destination twice, first for 32-bit
 * code points and then for the UTF-8 written over them.
 */
#include "platform/zip_unicode.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kr {

namespace {

// Entry names up to this many bytes are read in one call; longer ones are read again in full, so
// that a match beyond the first 255 bytes is still found.
constexpr uLong kShortNameSize = 256;

// Reads the current entry's full name into name; returns minizip's code.
int current_entry_name(unzFile zip, std::string &name) {
    unz_file_info64 info;
    char short_name[kShortNameSize + 1];
    int rc = unzGetCurrentFileInfo64(zip, &info, short_name, kShortNameSize, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return rc;
    if (info.size_filename < kShortNameSize) {
        name.assign(short_name, info.size_filename);
        return UNZ_OK;
    }
    // The extra byte gives minizip room for the terminator and is cut off again below. A 255-byte
    // name takes the branch above, a 256-byte one comes here.
    name.resize(info.size_filename + 1);
    rc = unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0);
    name.resize(info.size_filename);
    return rc;
}

int search_containing(unzFile zip, const char *text, std::string *found, bool from_next) {
    if (zip == nullptr || text == nullptr || std::strlen(text) >= 256) return UNZ_PARAMERROR;
    unz64_file_pos remembered;
    int rc = unzGetFilePos64(zip, &remembered);
    if (rc != UNZ_OK) return rc;  // no current entry: -100

    std::string name;
    // With from_next set on the last entry, the first step already ends the list, so the body does
    // not run and the answer is -100.
    for (rc = from_next ? unzGoToNextFile(zip) : unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        rc = current_entry_name(zip, name);
        if (rc != UNZ_OK) break;
        if (name.find(text) != std::string::npos) {
            if (found != nullptr) *found = std::move(name);
            return UNZ_OK;
        }
    }
    // The result of this call is dropped so that rc still tells why the search ended.
    unzGoToFilePos64(zip, &remembered);
    return rc;
}

}  // namespace

int zip_locate_file_any_sep(unzFile zip, const char *name, int case_flag, int direction) {
    const int rc = unzLocateFile(zip, name, case_flag);
    // The null test keeps std::string from being built on a null pointer.
    if (rc != UNZ_END_OF_LIST_OF_FILE || name == nullptr) return rc;
    std::string swapped(name);
    const char from = direction == 1 ? '\\' : '/';
    const char to = direction == 1 ? '/' : '\\';
    for (char &c : swapped)
        if (c == from) c = to;
    return unzLocateFile(zip, swapped.c_str(), case_flag);
}

int unz_locate_containing(unzFile zip, const char *text, int /*unused*/) {
    return search_containing(zip, text, nullptr, false);
}

int unz_find_containing(unzFile zip, const char *text, std::string *name, int from_next) {
    return search_containing(zip, text, name, from_next != 0);
}

ptrdiff_t utf8_map_custom_into(const char *text, ptrdiff_t length, char *destination, size_t destination_size,
                               utf8proc_option_t options, utf8proc_custom_func custom, void *custom_data) {
    if (destination == nullptr || destination_size == 0) return UTF8PROC_ERROR_NOMEM;
    destination[0] = '\0';
    if (text == nullptr) return UTF8PROC_ERROR_INVALIDUTF8;
    const auto *in = reinterpret_cast<const utf8proc_uint8_t *>(text);
    // Without a buffer this pass only counts code points. The custom function runs again in the
    // second pass, so it must give the same answers both times.
    const utf8proc_ssize_t count = utf8proc_decompose_custom(in, length, nullptr, 0, options, custom, custom_data);
    if (count < 0) return count;

    // The code points need 32-bit alignment; a caller's byte buffer may start anywhere.
    const size_t skew = (alignof(utf8proc_int32_t) - reinterpret_cast<uintptr_t>(destination) % alignof(utf8proc_int32_t)) %
                        alignof(utf8proc_int32_t);
    const size_t count_bytes = static_cast<size_t>(count);
    // With an address one byte below a 4-byte boundary skew is 1, so 5 code points need 1 + 20 + 1
    // = 22 bytes. Dividing SIZE_MAX first keeps the multiplication from overflowing.
    if (count_bytes > (SIZE_MAX - 1 - skew) / 4 || destination_size < skew + 4 * count_bytes + 1)
        return UTF8PROC_ERROR_NOMEM;
    auto *code_points = reinterpret_cast<utf8proc_int32_t *>(destination + skew);
    const utf8proc_ssize_t decomposed =
        utf8proc_decompose_custom(in, length, code_points, count, options, custom, custom_data);
    if (decomposed < 0) return decomposed;
    // Re-encoding in place works because a code point takes at most 4 bytes of UTF-8, so writing
    // never passes the reading position.
    const utf8proc_ssize_t bytes = utf8proc_reencode(code_points, decomposed, options);
    if (bytes < 0) {
        destination[0] = '\0';
        return bytes;
    }
    // Source and target overlap, hence memmove; the extra byte carries the terminator.
    if (skew != 0) std::memmove(destination, destination + skew, static_cast<size_t>(bytes) + 1);
    return bytes;
}

ptrdiff_t utf8_map_into(const char *text, ptrdiff_t length, char *destination, size_t destination_size,
                        utf8proc_option_t options) {
    return utf8_map_custom_into(text, length, destination, destination_size, options, nullptr, nullptr);
}

}  // namespace kr
