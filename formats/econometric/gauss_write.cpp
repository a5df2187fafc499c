// The Gauss writer. Version 96 writes its header at open with a row count of 0 and patches the
// count at offset 80 at close; version 89 writes the ".dht" at open (registered as a side file, so
// a failed transfer takes it along with the ".dat") and rewrites its row count at close, since the
// input's case count it starts with need not be what the transfer delivers.
//
// Names: version 89 keeps 8 characters, upper-cased for numeric columns and lower-cased for
// character ones (the case is what tells a reader the column's type); version 96 keeps 32, with an
// underscore for every character outside "A-Za-z0-9_" and in front of a name that does not start
// with a letter or an underscore. Either rule can make two names equal, so both are followed by a
// pass that keeps them unique without regard to case, as Gauss compares them.
#include "formats/econometric/gauss_write.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/output.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/gauss_layout.h"
#include "formats/econometric/gauss_read.h"
#include "platform/byte_order.h"
#include "platform/date_format.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace gauss;

// One selected variable, in the order its element takes in the row. The flag limits the warning
// about cut texts to one per column.
struct GaussOutColumn {
    Variable *variable = nullptr;
    bool warned_cut = false;
};

// Carries the writer from open to close. Elements are 8 bytes wide in both layouts, whether double
// or text, so the row holds 8 bytes per column.
struct GaussWriterContext : ModuleState {
    bool v96 = false;
    std::vector<GaussOutColumn> columns;
    std::vector<unsigned char> row;
    // Set for version 89 only, and kept so that closing patches the very file that opening wrote.
    std::string dht_path;
    // Rows actually written; this is the number that ends up in the header.
    int64_t records = 0;
    // Set only once the header is out. Until then writing a record fails and closing does nothing.
    bool opened = false;
};

GaussWriterContext *context_of(Environment *env) { return state_as<GaussWriterContext>(env->transfer.output_state); }

bool output_is_utf8(Environment *env) {
    // Output without a converter is taken to be UTF-8. put_text uses the answer to decide whether
    // a cut may fall inside a multi-byte character.
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0 || e.to_name == nullptr) return true;
    return ::strcasecmp(e.to_name, "utf-8") == 0 || ::strcasecmp(e.to_name, "utf8") == 0;
}

// Numeric columns: the numeric kinds and datetimes, which are written as doubles. Strings, dates
// and times are written as text.
bool numeric_column(const Variable *v) { return (v->type >= kTypeByte && v->type <= kTypeDouble) || v->type == kTypeDateTime; }

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters pass
// unaltered.
std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Names equal without regard to ASCII case get a number at their end, cut so as to stay within
// max_length.
void make_unique(std::vector<std::string> &names, size_t max_length) {
    // All names are entered before any is changed, so a made-up name cannot collide with one that
    // comes later. For "AB", "ab", "AB1" the second tries "ab1", finds it taken and becomes "ab2";
    // the third keeps its name.
    std::set<std::string> taken;
    for (const std::string &n : names) taken.insert(lower_ascii(n));
    std::set<std::string> given;
    for (std::string &n : names) {
        // The first holder of a name keeps it; only later ones are numbered.
        if (given.insert(lower_ascii(n)).second) continue;
        for (int k = 1;; ++k) {
            const std::string suffix = std::to_string(k);
            // The candidate starts from the unchanged name each time, so suffixes do not pile up.
            // With a limit of 8, a repeated "VARIABLE" becomes "VARIABL1", and "VARIAB10" once 1
            // to 9 are taken.
            std::string candidate = n.substr(0, max_length > suffix.size() ? max_length - suffix.size() : 0) + suffix;
            const std::string key = lower_ascii(candidate);
            if (taken.count(key) == 0 && given.count(key) == 0) {
                given.insert(key);
                taken.insert(key);
                n = candidate;
                break;
            }
        }
    }
}

std::vector<std::string> v89_names(Environment *env, const GaussWriterContext &c) {
    make_output_names_for_writer(env, kDhtNameSize, "A-Za-z", "_A-Za-z0-9", "A-Za-z0-9_", 0);
    std::vector<std::string> names;
    for (const GaussOutColumn &o : c.columns) {
        const Variable *v = o.variable;
        std::string n(v->name, std::min<size_t>(strnlen(v->name, kVarNameMax), kDhtNameSize));
        // A numeric "Income" is written as "INCOME" and a text "Region" as "region"; read_dht
        // tells the column types from the case of the first letter.
        const bool upper = numeric_column(v);
        for (char &ch : n) {
            if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        names.push_back(n);
    }
    // Comes after the cut to 8 bytes and the change of case, since either can make names equal.
    make_unique(names, kDhtNameSize);
    return names;
}

std::vector<std::string> v96_names(const GaussWriterContext &c) {
    std::vector<std::string> names;
    for (const GaussOutColumn &o : c.columns) {
        std::string n(o.variable->name, strnlen(o.variable->name, kVarNameMax));
        const bool starts_well = !n.empty() && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z') || n[0] == '_');
        // The prefix goes in before the cut, so it counts towards the 32 bytes. "2nd" becomes
        // "_2nd".
        if (!starts_well) n.insert(n.begin(), '_');
        // Works byte by byte: a character of two bytes turns into two underscores.
        for (char &ch : n)
            if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) ch = '_';
        if (n.size() > kV96NameSize) n.resize(kV96NameSize);
        names.push_back(n);
    }
    // "a-b" and "a_b" are both "a_b" by now; the second is written as "a_b1".
    make_unique(names, kV96NameSize);
    return names;
}

// Overwrites four bytes in place and does not grow the string, so the caller must have sized it to
// at least at + 4.
void put32(std::string &out, size_t at, uint32_t value) { put_u32_le(value, out.data() + at); }

void write_all(Environment *env, FileObject *f, const std::string &bytes, const char *path) {
    if (fobj_write(f, bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        raise_fatal_errorf(env, "Error:\tThe Gauss file %.259s could not be written.", path);
}

void write_v96_header(Environment *env, const GaussWriterContext &c) {
    const auto columns = static_cast<uint32_t>(c.columns.size());
    // Ten columns need 128 + 330 = 458 bytes, rounded up to 464. The sum is 64-bit so that a large
    // column count cannot wrap before the check below, which also keeps the length within the
    // int32_t that write_all passes on.
    const uint64_t length = (uint64_t{kHeaderSize} + 33ull * columns + 7) / 8 * 8;
    if (length > UINT32_MAX || length > INT32_MAX)
        raise_fatal_errorf(env, "Error:\tA Gauss file cannot describe %u columns.", static_cast<unsigned>(columns));
    std::string h(kHeaderSize, '\0');
    for (size_t at : {size_t{0}, size_t{8}, size_t{16}}) put32(h, at, 0xFFFFFFFFu);
    put32(h, kV96MagicAt, kV96Magic);
    put32(h, 32, 1);
    put32(h, 40, 1);
    put32(h, kV96TypeAt, kV96TypeDouble);
    put32(h, kV96ElementSizeAt, 8);
    put32(h, 60, 2);
    put32(h, kV96OrderAt, 1);
    put32(h, kV96HeaderLengthAt, static_cast<uint32_t>(length));
    // Only a placeholder: the number of rows is not known until gauss_close_output writes it over
    // this field.
    put32(h, kV96RowsAt, 0);
    put32(h, kV96ColumnsAt, columns);
    for (const std::string &n : v96_names(c)) {
        std::string field = n;
        field.resize(kV96NameSize, '\0');
        h += field;
    }
    // One type byte per column, in the same order as the names: 1 numeric, 0 character.
    for (const GaussOutColumn &o : c.columns) h.push_back(numeric_column(o.variable) ? '\1' : '\0');
    // Fills up the type bytes so that the data starts at the length announced in the header; with
    // ten columns this adds 6 bytes.
    h.resize(static_cast<size_t>(length), '\0');
    write_all(env, env->transfer.output_file, h, env->transfer.output_path);
}

// The ".dht" path: beside the output, in the working directory when the output path names none.
std::string dht_path_of(const char *output_path) {
    std::string path = gauss_make_path(output_path, "dht");
    // A bare file name is tied to the current directory, so the path stored for closing still
    // points to the same file should the directory change during the transfer. If the directory
    // cannot be told, the bare name is used.
    if (path.find_first_of("/\\") == std::string::npos) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
    }
    return path;
}

void write_dht(Environment *env, GaussWriterContext &c) {
    TransferState &t = env->transfer;
    const auto columns = static_cast<uint32_t>(c.columns.size());
    // The limit is 8175: 8175 x 8 + 128 = 65528 still fits the 16-bit header length, while one
    // more column would give 65536. The casts below rely on this check.
    if (columns > kDhtMaxColumns)
        raise_fatal_errorf(env,
                           "Error:\tA Gauss version 89 header describes at most %u columns; the output has %u. Write "
                           "version 96 instead.",
                           static_cast<unsigned>(kDhtMaxColumns), static_cast<unsigned>(columns));
    const std::vector<std::string> names = v89_names(env, c);
    std::string h(kHeaderSize, '\0');
    h[0] = h[1] = static_cast<char>(kDhtMark);
    // A provisional count, 0 when the input's is unknown; closing replaces it.
    put32(h, kDhtRowsAt, t.input_case_count > 0 ? static_cast<uint32_t>(t.input_case_count) : 0u);
    put_u16_le(static_cast<uint16_t>(columns), h.data() + kDhtColumnsAt);
    put_u16_le(static_cast<uint16_t>(columns * 8), h.data() + kDhtRowLengthAt);
    put_u16_le(static_cast<uint16_t>(columns * 8 + kHeaderSize), h.data() + kDhtHeaderLengthAt);
    put_u16_le(8, h.data() + kDhtElementSizeAt);
    for (const std::string &n : names) {
        std::string field = n;
        field.resize(kDhtNameSize, '\0');
        h += field;
    }
    c.dht_path = dht_path_of(t.output_path);
    FileObject *f = fobj_open(env, c.dht_path.c_str(), "wb", 0);
    if (f == nullptr) raise_fatal_error(env, "Unable to open Gauss .DHT file: %s", c.dht_path.c_str());
    // Registered only after the open succeeded.
    register_side_file(env, c.dht_path.c_str());
    const bool written = fobj_write(f, h.data(), static_cast<int32_t>(h.size())) == static_cast<int32_t>(h.size());
    // The file is closed before the result of the write is looked at, so it does not stay open
    // after a failed write. A failure of the close itself counts as a failed write too.
    if (fobj_close(f) != 0 || !written)
        raise_fatal_errorf(env, "Error:\tThe Gauss file %.259s could not be written.", c.dht_path.c_str());
}

// A text of at most 8 bytes, cut between whole characters; warns once per column when cut.
void put_text(Environment *env, GaussOutColumn &o, const char *text, size_t length, unsigned char *element) {
    if (length > kCharElementSize) {
        size_t cut = kCharElementSize;
        // Steps back while the first byte to be dropped continues a character. Seven ASCII letters
        // followed by a two-byte character make 9 bytes; byte 8 is a continuation byte, so the
        // text is cut to 7.
        if (output_is_utf8(env))
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        if (!o.warned_cut) {
            o.warned_cut = true;
            send_message(env, kMsgWarnings,
                         "Warning:The values of the variable %s are longer than the 8 bytes a Gauss character "
                         "column holds; they are cut to 8 bytes.",
                         static_cast<const char *>(o.variable->name));
        }
        length = cut;
    }
    // Clearing first pads a short text with zeros and removes what the previous row left in the
    // element. A text of exactly 8 bytes has no terminator.
    std::memset(element, 0, kCharElementSize);
    std::memcpy(element, text, length);
}

}  // namespace

int32_t gauss_open_output(Environment *env) {
    TransferState &t = env->transfer;
    GaussWriterContext &c = make_state<GaussWriterContext>(t.output_state);
    // Any setting other than 1 gives the version 89 pair.
    c.v96 = t.gauss_v96 == 1;
    // The columns must be collected before the header is written, as the header takes its count,
    // names and types from them.
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected) c.columns.push_back({v, false});
    c.row.assign(c.columns.size() * 8, 0);
    if (c.v96) write_v96_header(env, c);
    else write_dht(env, c);
    c.opened = true;
    return 0;
}

int32_t gauss_write_record(Environment *env) {
    TransferState &t = env->transfer;
    GaussWriterContext *c = context_of(env);
    if (c == nullptr || !c->opened) return -1;
    const unsigned char *record = t.record_buffer;
    // Moves on by 8 bytes per column. Each path through the loop has to advance it, including the
    // one that leaves early for dates and times.
    unsigned char *element = c->row.data();
    for (GaussOutColumn &o : c->columns) {
        const Variable *v = o.variable;
        const bool present = v->missing_now == kMissingNone;
        if (v->type == kTypeString) {
            if (present) {
                // The room of the variable in the record bounds the scan, so a value that fills it
                // needs no terminator.
                const char *text = reinterpret_cast<const char *>(record + v->offset);
                put_text(env, o, text, strnlen(text, record_string_room(env, v)), element);
            } else {
                // A missing string becomes eight zero bytes, not the missing pattern, and
                // gauss_read_record reads it back as an empty text.
                std::memset(element, 0, kCharElementSize);
            }
        } else {
            double value = 0;
            // Values other than strings are doubles in the record, whatever the type of the
            // variable, hence the fixed size of the copy.
            std::memcpy(&value, record + v->offset, sizeof value);
            bool missing = !present || std::isnan(value);
            if (!missing && (v->type == kTypeDate || v->type == kTypeTime)) {
                char text[64];
                const bool date = v->type == kTypeDate;
                // Both forms fill the element exactly in the usual case: 14 March 2021 gives
                // "20210314", and five past nine with 30 seconds gives "09:05:30".
                const int n = date_format(&value, date ? "%Y%0m%0d" : "%0H:%0M:%0S", &env->date_names,
                                          date ? kDateKindDate : kDateKindDuration, text, sizeof text);
                if (n > 0) {
                    const size_t length = std::min<size_t>(static_cast<size_t>(n), kCharElementSize);
                    std::memset(element, 0, kCharElementSize);
                    std::memcpy(element, text, length);
                    element += 8;
                    continue;
                }
                // A value that cannot be formatted is written as missing instead of failing the
                // record.
                missing = true;
            }
            // Missing dates and times get the numeric pattern as well, although their columns are
            // marked as character; the reader compares character elements with this pattern before
            // it takes them as text.
            if (missing) put_u64_le(kMissingDoubleBits, element);
            else put_f64_le(value, element);
        }
        element += 8;
    }
    const auto size = static_cast<int32_t>(c->row.size());
    // With no columns selected the row is empty and nothing is written, but the record is still
    // counted.
    if (size > 0 && fobj_write(t.output_file, c->row.data(), size) != size) return -1;
    ++c->records;
    return 0;
}

int32_t gauss_close_output(Environment *env) {
    TransferState &t = env->transfer;
    GaussWriterContext *c = context_of(env);
    if (c == nullptr || !c->opened) return 0;
    // The header field has 32 bits, so a larger count is held at 4294967295.
    const auto rows = static_cast<uint32_t>(std::min<int64_t>(c->records, UINT32_MAX));
    unsigned char count[4];
    put_u32_le(rows, count);
    bool done;
    // A copy of the path, because the context that owns dht_path is gone by the time the error is
    // raised.
    std::string failed = t.output_path;
    if (c->v96) {
        FileObject *f = t.output_file;
        // Moves the output back into its header, so this must come after the last row. The flush
        // brings out a write error while it can still be reported.
        done = f != nullptr && fobj_seek64(f, kV96RowsAt, SEEK_SET) == static_cast<int64_t>(kV96RowsAt) &&
               fobj_write(f, count, 4) == 4 && fobj_flush(f) == 0;
    } else {
        failed = c->dht_path;
        // Opened for update, not for writing anew, which would empty the file and lose the names
        // behind the count.
        FileObject *f = fobj_open(env, c->dht_path.c_str(), "r+b", 0);
        done = f != nullptr && fobj_seek64(f, kDhtRowsAt, SEEK_SET) == static_cast<int64_t>(kDhtRowsAt) &&
               fobj_write(f, count, 4) == 4;
        if (fobj_close(f) != 0) done = false;
    }
    // The context pointer is invalid from here on; only done and failed are used below.
    t.output_state.reset();
    if (!done) {
        // The marks have to be set before the error is raised, as that call does not return.
        if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
        t.output_incomplete = 1;
        raise_fatal_errorf(env, "Error:\tThe row count of the Gauss file %.259s could not be written.", failed.c_str());
    }
    return 0;
}

}  // namespace kr
