// SigmaPlot notebooks: the directory stream is read whole at open and kept open, as the
// worksheet's own storage would be reached through it; it is released when the files close.
#include "formats/sheets_db/sigmaplot_read.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/packages/com_init.h"
#include "formats/registry.h"
#include "platform/compound_stream.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// A count of 0 succeeds without touching the stream, so an empty name in the directory does not
// look like a short read.
bool read_exact(FileObject *f, void *out, int32_t n) { return n == 0 || fobj_read(f, out, n) == n; }

bool read_i16(FileObject *f, int16_t &v) {
    uint8_t b[2];
    if (!read_exact(f, b, 2)) return false;
    // The low byte comes first and the sign is kept: FF FF reads as -1.
    v = static_cast<int16_t>(b[0] | (b[1] << 8));
    return true;
}

// An 8-bit length and that many bytes, cut at a zero byte.
bool read_name(FileObject *f, std::string &out) {
    uint8_t n = 0;
    if (!read_exact(f, &n, 1)) return false;
    // The length byte reaches at most 255, so the buffer holds the longest name; no terminator is
    // needed because the length is passed on.
    char bytes[256];
    if (!read_exact(f, bytes, n)) return false;
    out.assign(bytes, static_cast<size_t>(std::find(bytes, bytes + n, '\0') - bytes));
    return true;
}

// Callers test the result for null before using it.
JnbState *state(Environment *env) { return state_as<JnbState>(env->transfer.input_state); }

// ASCII letters only, so the bytes of a multi-byte UTF-8 character must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The index of the n-th worksheet entry, or -1.
int32_t worksheet_at(const JnbState &s, int32_t n) {
    // The countdown runs only on worksheet entries, because && skips n-- for the others: with
    // kinds 3, 1, 2, 1 and n = 1 the result is index 3. A negative n never reaches 0, so the
    // caller rejects it first.
    for (size_t i = 0; i < s.entries.size(); ++i)
        if (s.entries[i].kind == kJnbWorksheet && n-- == 0) return static_cast<int32_t>(i);
    return -1;
}

bool is_utf8_name(const char *name) { return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0; }

// The worksheet names as UTF-8, from the input encoding the caller named (the names of the file
// stand as they are without one).
void convert_names(Environment *env, JnbState &s) {
    const char *from = env->transfer.input_encoding_name;
    if (from == nullptr || from[0] == '\0' || is_utf8_name(from)) return;
    void *converter = nullptr;
    if (enc_open_converter(env, from, "UTF-8", &converter) != 0)
        raise_fatal_error(env, "Required data transcoding from \"%s\" to \"UTF-8\" is not supported", from);
    // Room for a 255-byte name at four bytes of UTF-8 for each input byte.
    unsigned char out[256 * 4 + 1];
    for (JnbEntry &e : s.entries) {
        // Group names and storage names keep the bytes of the file; only names offered as members
        // are converted.
        if (e.kind != kJnbWorksheet || e.name.empty()) continue;
        unsigned char *cell = out;
        int error_kind = 0;
        const int32_t n = enc_convert_fixed(env, converter, reinterpret_cast<const unsigned char *>(e.name.data()),
                                            static_cast<int32_t>(e.name.size()), &cell, 256 * 4, &error_kind, nullptr);
        // A name that fails to convert keeps its original bytes instead of stopping the open.
        if (n >= 0) e.name.assign(reinterpret_cast<const char *>(cell), static_cast<size_t>(n));
    }
    enc_iconv_close(converter);
}

}  // namespace

JnbState::~JnbState() { fobj_close(directory); }

int32_t jnb_read_directory(FileObject *f, JnbState &s) {
    s.entries.clear();
    s.worksheets = 0;
    s.selected = -1;
    int16_t count = 0;
    if (!read_i16(f, count)) return -1;
    int32_t group = -1;
    // A negative count enters no loop and ends as a directory without worksheets (-2).
    for (int32_t k = 0; k < count; ++k) {
        JnbEntry e;
        int16_t kind = 0, number = 0, unused = 0;
        if (!read_i16(f, kind) || !read_name(f, e.name) || !read_i16(f, number) || !read_name(f, e.storage) ||
            !read_i16(f, unused))
            return -1;
        e.kind = kind;
        e.number = number;
        // The parent is taken before group moves on, so a group entry belongs to the group before
        // it: kinds 3, 1, 3, 1 get the parents -1, 0, 0, 2.
        e.parent = group;
        if (kind == kJnbGroup) group = k;
        // The counter is still 0 at the first worksheet only, which becomes the selection. k
        // equals the entry's index because each pass appends exactly one entry.
        if (kind == kJnbWorksheet && s.worksheets++ == 0) s.selected = k;
        s.entries.push_back(std::move(e));
    }
    return s.worksheets > 0 ? 0 : -2;
}

int32_t jnb_open_input(Environment *env) {
    TransferState &t = env->transfer;
    // The former notebook is released first; the new state is stored only once it is fully read,
    // so the member routines do not see a half-read directory.
    t.input_state.reset();
    auto s = std::make_unique<JnbState>();
    // COM must be ready before the compound file is opened. When that fails, directory stays null
    // and the test below reports it like a file that cannot be opened.
    if (com_init_once(&env->ole_state) == 0)
        s->directory = fobj_open_compound_stream(t.input_path, kJnbDirectoryStream, 1, &env->ole_state);
    if (s->directory == nullptr) raise_fatal_error(env, "Cannot open sigmaplot file: %s", t.input_path);
    const int32_t r = jnb_read_directory(s->directory, *s);
    if (r == -1) raise_fatal_error(env, "Cannot open sigmaplot file: %s", t.input_path);
    if (r != 0) raise_fatal_error(env, "No worksheets in file", nullptr);
    convert_names(env, *s);
    t.input_state = std::move(s);
    return 0;
}

int32_t jnb_member_count(Environment *env) {
    const JnbState *s = state(env);
    return s != nullptr ? s->worksheets : -1;
}

int32_t jnb_member_name(Environment *env, int32_t index, char *buffer) {
    const JnbState *s = state(env);
    const int32_t at = s != nullptr && index >= 0 ? worksheet_at(*s, index) : -1;
    if (at < 0 || buffer == nullptr) return -1;
    // Names longer than the member name are cut on a whole UTF-8 character.
    const std::string &name = s->entries[static_cast<size_t>(at)].name;
    size_t n = std::min(name.size(), static_cast<size_t>(kMemberNameSize - 1));
    // name[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
    // split a character, so n moves back to the character's first byte.
    if (n < name.size())
        while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return 0;
}

int32_t jnb_set_member(Environment *env, const char *name) {
    JnbState *s = state(env);
    if (s == nullptr || name == nullptr) return -1;
    // The first match in directory order wins among duplicate names, and a failed search leaves
    // the selection as it was.
    for (size_t i = 0; i < s->entries.size(); ++i)
        if (s->entries[i].kind == kJnbWorksheet && same_ignoring_case(s->entries[i].name, name)) {
            s->selected = static_cast<int32_t>(i);
            return 0;
        }
    return -1;
}

int32_t jnb_read_dict(Environment *env) {
    const JnbState *s = state(env);
    if (s != nullptr && s->selected >= 0) {
        // The worksheet's contents lie in a stream of its own storage, which cannot be opened.
        const std::string &storage = s->entries[static_cast<size_t>(s->selected)].storage;
        const std::u16string wide(storage.begin(), storage.end());
        if (fobj_open_substorage_stub(wide.c_str(), s->directory, nullptr, const_cast<char *>(kJnbContentsStream),
                                      nullptr) == 0)
            return -1;
    }
    set_message(env, "Reading SigmaPlot worksheets is not supported");
    return -1;
}

int32_t jnb_read_record(Environment *) { return -1; }

int32_t jnb_close_input(Environment *env) {
    if (state(env) != nullptr) env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
