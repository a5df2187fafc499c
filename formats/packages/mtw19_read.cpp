// Minitab worksheets and projects of version 19 and later (mtw19_layout.h gives the archive).
//
// The open reads the metadata document and lists the worksheets; the dictionary step loads the
// selected worksheet's document, which stays loaded until the input closes: the columns' cursors
// point into it. A column's data are an array of the document (indexed by row) or a data stream
// of the archive, loaded whole at the first row that needs it (numbers indexed by row, texts
// walked value by value).
//
// Every entry's declared size is checked against its compressed size and a ceiling before any
// memory is taken; a stream's length is checked against the column's cell count, and every text
// is bounded by its slot in the record, which the dictionary step sizes from the longest value
// (embedded texts) or from the column's character count (streams).
#include "formats/packages/mtw19_read.h"

#include <jansson.h>
#include <sys/stat.h>
#include <unzip.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "formats/packages/mtw19_layout.h"
#include "formats/packages/mtw_state.h"
#include "formats/sheets_db/zip_memory_source.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/text_input_stream.h"
#include "platform/transcoder.h"
#include "platform/zip_unicode.h"

namespace kr {

using namespace mtw19;

namespace {

// The size limit applied by load_entry, replaceable through the setter at the end of the file.
uint64_t g_entry_ceiling = kEntryCeiling;

constexpr int kAuxStreamText = 1;  // the input area's slot that converts text streams
// The widest text slot: the record buffer's own limit bounds the sum of all slots.
constexpr uint64_t kRecordTextMax = INT32_MAX / 2;

struct JsonRelease {
    // Gives back one reference, so this type may hold only documents returned by the parser.
    // Values obtained through member or json_array_get are borrowed and must not be wrapped in it.
    void operator()(json_t *j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonRelease>;

struct Mtw19Worksheet {
    const char *name = nullptr;  // owned by the metadata document
    uint32_t name_length = 0;
    std::string document_name;   // Uri + ".json"
    const char *id = nullptr;    // projects only; owned by the metadata document
    JsonPtr document;            // loaded by the dictionary step
    uint32_t visible_columns = 0;
    uint32_t rows = 0;
};

struct Mtw19ColumnCursor {
    // Null stands for a column without data, which deliver_row reports as missing in every row.
    json_t *data = nullptr;  // "NumericData" or "TextData" (owned by the worksheet document)
    bool embedded = false;   // an array of the document, else a stream reference
    uint32_t cell_count = 0;
    uint32_t column_count = 0;
    uint32_t char_count = 0;
    std::string stream_name;
    uint64_t value_count = 0;  // N of the reference
    bool loaded = false;
    std::vector<unsigned char> stream;  // the loaded stream (taken over from the entry buffer)
    // Byte offset of the next text in the stream. Texts have no index, so the rows must be read in
    // order; reset_text_positions sets it back.
    uint64_t text_position = 0;
    TextInputStream encoding;  // the result block of the mark detection
    bool encoder_checked = false;
};

struct Mtw19State : MinitabInputState {
    unzFile archive = nullptr;
    ZipMemorySource memory;
    uint64_t archive_size = 0;
    // load_entry overwrites this buffer, so nothing may keep a pointer into it across a load.
    std::vector<unsigned char> entry;  // the entry buffer, reused until a stream takes it
    uint32_t worksheet_count = 0;
    JsonPtr metadata;
    uint32_t attribute_count = 0;
    uint64_t remaining_rows = 0;
    uint64_t row_index = 0;
    int32_t selected = 0;
    bool project = false;
    std::vector<Mtw19Worksheet> sheets;
    std::vector<std::unique_ptr<Mtw19ColumnCursor>> cursors;
    // The last PROJECT_ attribute (null when there is none): the worksheet's own follow it and
    // are replaced by each dictionary step.
    LabelNode *last_project_attribute = nullptr;

    Mtw19State() = default;
    Mtw19State(const Mtw19State &) = delete;
    Mtw19State &operator=(const Mtw19State &) = delete;
    ~Mtw19State() override {
        // The archive of a memory input reads through the memory member. A destructor's body runs
        // before the members are destroyed, so that source is still there while the archive
        // closes.
        if (archive != nullptr) unzClose(archive);
    }
};

Mtw19State *state_of(Environment *env) {
    // Other Minitab readers keep their state in the same place, so both the type and the version
    // are tested before the state is used.
    auto *s = dynamic_cast<Mtw19State *>(env->transfer.input_state.get());
    return s != nullptr && s->version == kVersion ? s : nullptr;
}

// The result is borrowed from the object. Jansson returns null for a missing key and also when the
// object is null or not an object, so lookups can be chained and tested once.
json_t *member(const json_t *object, const char *key) { return json_object_get(object, key); }

// A count: a JSON integer, or a real without a fraction, from 0 to limit.
bool count_of(const json_t *j, uint64_t limit, uint64_t &out) {
    if (json_is_integer(j)) {
        const json_int_t v = json_integer_value(j);
        if (v < 0 || static_cast<uint64_t>(v) > limit) return false;
        out = static_cast<uint64_t>(v);
        return true;
    }
    if (json_is_real(j)) {
        // 12 and 12.0 both give 12; 12.5, -1 and "12" are refused. Writing the test as !(d >= 0)
        // also turns away a NaN. On a refusal out keeps its old value.
        const double d = json_real_value(j);
        if (!(d >= 0) || d > static_cast<double>(limit) || d != std::floor(d)) return false;
        out = static_cast<uint64_t>(d);
        return true;
    }
    return false;
}

// A whole number of any sign (reals are cut toward zero); 0 for anything else.
int64_t integer_of(const json_t *j) {
    if (json_is_integer(j)) return json_integer_value(j);
    if (json_is_real(j)) {
        const double d = json_real_value(j);
        // The bounds lie just inside the 64-bit range, since converting a double outside it is
        // undefined. Such values give 0.
        if (d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
    }
    return 0;
}

bool prepass_reading(Environment *env) {
    const TransferState &t = env->transfer;
    // True during the optimisation pass, which reads the rows too. It is used to keep a message
    // from appearing twice and to let a conflict of encodings wait for the real transfer.
    return t.optimize_state != nullptr && (t.input_encoders[0].flags & ENC_PREPASS) != 0;
}

// ---- Entries ---------------------------------------------------------------------------------

// The first entry whose name contains text, read whole into the entry buffer.
int32_t load_entry(Mtw19State &s, const char *text, uint64_t *size_out) {
    // The name is searched for as a part of the entry's name, so the first entry containing it
    // wins. Every call replaces the entry buffer, and size_out is written only on success.
    if (unz_locate_containing(s.archive, text, 0) != kUnzOk) return -400;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(s.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return -399;
    // The declared size must pass three limits before memory is taken: 100 compressed bytes may
    // announce at most 100 * 1032 + 4096 = 107,296. The compressed size is compared with the
    // archive's first, which keeps that product from being formed with an absurd number.
    const uint64_t size = info.uncompressed_size;
    // What the archive cannot hold is never reserved.
    if (size > g_entry_ceiling || info.compressed_size > s.archive_size ||
        size > info.compressed_size * kDeflateRatio + kEntryMargin)
        return -398;
    s.entry.assign(static_cast<size_t>(size), 0);
    if (unzOpenCurrentFile(s.archive) != UNZ_OK) return -397;
    uint64_t got = 0;
    while (got < size) {
        // The read call takes an unsigned int and returns an int, so large entries are read in
        // pieces of at most 1 GiB.
        const auto piece = static_cast<unsigned>(std::min<uint64_t>(size - got, 1u << 30));
        const int n = unzReadCurrentFile(s.archive, s.entry.data() + got, piece);
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    const int32_t read = got == size ? 0 : -395;
    // The entry is closed even after a short read, so the archive can open another one. minizip
    // checks the CRC of a fully read entry at this point, so damaged content shows up as -396.
    if (unzCloseCurrentFile(s.archive) != UNZ_OK) return -396;
    if (read != 0) return read;
    *size_out = size;
    return 0;
}

JsonPtr parse(const std::vector<unsigned char> &bytes) {
    json_error_t error;
    // Jansson copies the strings it parses, so the document does not depend on the buffer and the
    // buffer can be reused at once. Null means invalid JSON, including further text after the
    // document.
    return JsonPtr(json_loadb(reinterpret_cast<const char *>(bytes.data()), bytes.size(), 0, &error));
}

// ---- Attributes --------------------------------------------------------------------------------

// The codes of one key: absent, not a string, node not appended, node not filled.
struct AttributeKey {
    const char *key;
    const char *name;
    int32_t codes[4];
};

constexpr AttributeKey kProjectKeys[3] = {{"Creator", "PROJECT_CREATOR", {-699, -700, -693, -694}},
                                          {"Date", "PROJECT_DATE", {-697, -698, -691, -692}},
                                          {"Comments", "PROJECT_COMMENTS", {-695, -696, -689, -690}}};
// Every failure on the worksheet's comment has one code.
constexpr AttributeKey kWorksheetKeys[3] = {{"Creator", "WKS_CREATOR", {-699, -700, -693, -694}},
                                            {"Date", "WKS_DATE", {-697, -698, -691, -692}},
                                            {"Comment", "WKS_COMMENT", {-397, -397, -397, -397}}};

int32_t add_attributes(Environment *env, Mtw19State &s, const json_t *object, const AttributeKey (&keys)[3]) {
    TransferState &t = env->transfer;
    for (const AttributeKey &k : keys) {
        const json_t *value = member(object, k.key);
        // The key must be present and a string, but an empty string only means that no attribute
        // is made. Attributes added before a failing key stay in the list.
        if (value == nullptr) return k.codes[0];
        if (!json_is_string(value)) return k.codes[1];
        if (json_string_length(value) == 0) continue;
        LabelNode *node = nullptr;
        int32_t counter = 0;
        if (label_node_append(env, &t.dataset_attributes, &node, &counter) != 0 || node == nullptr) return k.codes[2];
        if (label_node_set(env, node, 0.0, json_string_value(value), k.name, kAttrDatasetKind) != 0)
            return k.codes[3];
        ++s.attribute_count;
    }
    return 0;
}

LabelNode *last_node(LabelNode *head) {
    while (head != nullptr && head->next != nullptr) head = head->next;
    return head;
}

// ---- Open --------------------------------------------------------------------------------------

int32_t open_archive(Environment *env, Mtw19State &s) {
    TransferState &t = env->transfer;
    FileObject *in = t.input_file;
    if (in != nullptr && in->kind == kFileKindMemoryBuffer) {
        // A memory input (tests, fuzzing) stays open: its bytes are the archive.
        s.memory.data = in->buffer_data;
        s.memory.size = static_cast<uint64_t>(std::max<int64_t>(in->buffer_size, 0));
        s.archive_size = s.memory.size;
        // The functions keep the address of s.memory, which therefore lives in the state and not
        // on the stack.
        zlib_filefunc64_def functions = zip_memory_functions(&s.memory);
        s.archive = unzOpen2_64(t.input_path, &functions);
    } else {
        // The archive is read by its path.
        fobj_close(in);
        t.input_file = nullptr;
        struct stat st{};
        // For anything but a regular file the size stays 0, and load_entry then refuses every
        // entry that has compressed bytes.
        if (stat(t.input_path, &st) == 0 && S_ISREG(st.st_mode)) s.archive_size = static_cast<uint64_t>(st.st_size);
        s.archive = unzOpen64(t.input_path);
    }
    if (s.archive == nullptr) return -394;

    uint64_t size = 0;
    // Whatever goes wrong with the metadata entry is reported under the same code as an archive
    // that cannot be opened.
    if (load_entry(s, s.project ? kProjectMetadata : kWorksheetMetadata, &size) != 0) return -394;
    s.metadata = parse(s.entry);
    if (s.metadata == nullptr) return -489;
    json_t *root = s.metadata.get();

    json_t *items = nullptr;
    const json_t *only = nullptr;
    if (s.project) {
        // A project keeps its attributes at the top level and its sheets in a list; a worksheet
        // file has both in the one "Worksheet" object. From here on the two differ only in where
        // the item comes from and in the id.
        const json_t *worksheets = member(root, "Worksheets");
        if (!json_is_object(worksheets)) return -488;
        if (int32_t code = add_attributes(env, s, root, kProjectKeys); code != 0) return code;
        items = member(worksheets, "Items");
        if (!json_is_array(items)) return -487;
        if (json_array_size(items) == 0) return -496;
        // Limited to the 32-bit signed range because mtw19_member_count returns the count as
        // int32_t.
        s.worksheet_count = static_cast<uint32_t>(std::min<size_t>(json_array_size(items), INT32_MAX));
    } else {
        only = member(root, "Worksheet");
        if (!json_is_object(only)) return -488;
        if (int32_t code = add_attributes(env, s, only, kProjectKeys); code != 0) return code;
        s.worksheet_count = 1;
    }
    // Remembers where the project's attributes end, so that each dictionary step can cut the list
    // here before it adds the worksheet's own.
    s.last_project_attribute = last_node(t.dataset_attributes);

    s.sheets.resize(s.worksheet_count);
    for (uint32_t i = 0; i < s.worksheet_count; ++i) {
        const json_t *item = s.project ? json_array_get(items, i) : only;
        if (!json_is_object(item)) return -486;
        Mtw19Worksheet &w = s.sheets[i];
        const json_t *name = member(item, "Name");
        if (name == nullptr) return -485;
        if (!json_is_string(name)) return -482;
        // Points into the metadata document, which stays in the state for as long as the sheets
        // do.
        w.name = json_string_value(name);
        w.name_length = static_cast<uint32_t>(json_string_length(name));
        const json_t *uri = member(item, "Uri");
        if (!json_is_string(uri)) return -484;
        // Only the entry's name is built here. Whether such an entry exists turns out when the
        // worksheet is selected and its dictionary is read.
        w.document_name.assign(json_string_value(uri), json_string_length(uri));
        w.document_name += kDocumentSuffix;
        if (s.project) {
            const json_t *id = member(item, "Id");
            if (id == nullptr) return -481;
            if (!json_is_string(id)) return -480;
            w.id = json_string_value(id);
        }
    }
    return 0;
}

// ---- Dictionary --------------------------------------------------------------------------------

// Cuts a name to the longest whole-character prefix of at most 255 bytes.
void set_name(Environment *env, Variable *v, const char *text, size_t length) {
    const int32_t n = utf8_fit_bytes(text, static_cast<int32_t>(std::min<size_t>(length, kVarNameMax)));
    var_set_name(env, v, text, static_cast<size_t>(n));
}

int32_t detect_time_format(Environment *env, const json_t *value, Variable *v) {
    const json_t *format = member(value, "TimeFmt14_DEP");
    if (format == nullptr) return -479;
    if (!json_is_array(format) || json_array_size(format) < 1) return -500;
    // Elements that are absent read as 0, so an array of one element passes and ends up as a time
    // of day. The unsigned type is for the bit masks.
    const auto a = static_cast<uint64_t>(integer_of(json_array_get(format, 0)));
    const auto b = static_cast<uint64_t>(integer_of(json_array_get(format, 1)));
    const auto c = static_cast<uint64_t>(integer_of(json_array_get(format, 2)));
    auto all = [](uint64_t x, uint64_t mask) { return (x & mask) == mask; };
    // All bits of the mask must be set. c = 0x2F with b = 0x2B1 gives a date with time, c = 0x2F
    // with b = 0 a plain date, and c = 0x20 is no date at all.
    if (all(c, kDateBits)) {
        v->type = all(b, kClockBits1) || all(b, kClockBits2) ? kTypeDateTime : kTypeDate;
        send_message(env, kMsgInfo, "%sVariable [%s] was detected as \"Date\" variable", "Info:\t", v->name);
    } else if (a == static_cast<uint64_t>(kElapsedA) && c == static_cast<uint64_t>(kElapsedC)) {
        // Elapsed times may run past a day and keep fractions: a double.
        v->type = kTypeDouble;
        send_message(env, kMsgInfo, "%sVariable [%s] was detected as \"Elapsed Time\"", "Info:\t", v->name);
    } else {
        v->type = kTypeTime;
        send_message(env, kMsgInfo, "%sVariable [%s] was detected as \"Time\"", "Info:\t", v->name);
    }
    return 0;
}

// The widest of the first `cells` texts of an embedded array, in bytes.
uint64_t longest_text(const json_t *array, uint32_t cells) {
    uint64_t longest = 0;
    // Counts bytes, not characters, as the slot does. Elements that are not strings are passed
    // over here; text_value refuses them when their row is read.
    const size_t n = std::min<size_t>(json_array_size(array), cells);
    for (size_t i = 0; i < n; ++i) {
        const json_t *e = json_array_get(array, i);
        if (json_is_string(e)) longest = std::max<uint64_t>(longest, json_string_length(e));
    }
    return longest;
}

void set_numeric(Variable *v) {
    v->type = kTypeDouble;
    v->print_width = 8;
    v->output_width = 8;
}

// One element of "Columns" into v and its cursor; 1 when the column is dropped.
int32_t read_column(Environment *env, Mtw19Worksheet &w, const json_t *column, size_t c, Variable *v,
                    Mtw19ColumnCursor &cursor) {
    // Returns 0 for a kept column, 1 for a dropped one and a negative code for a failure. v and
    // the cursor may be partly filled in the last two cases, and the caller deals with that.
    if (!json_is_object(column)) return -473;
    const json_t *var_id = member(column, "VarId");
    if (var_id == nullptr) return -472;
    // The id only has to be there; its value is not used.
    if (member(var_id, "VarId") == nullptr) return -471;
    const json_t *body = member(column, "WorksheetVarBody");
    if (!json_is_object(body)) return -469;
    const json_t *name = member(body, "Name");
    if (name == nullptr) return -468;
    if (!json_is_string(name)) return -467;
    const bool unnamed = json_string_length(name) == 0;
    if (!unnamed) {
        set_name(env, v, json_string_value(name), json_string_length(name));
    } else {
        char made[32];
        // The number is the index in "Columns" starting from 0, so an unnamed first column becomes
        // "col_0".
        std::snprintf(made, sizeof made, "col_%zu", c);
        var_set_name(env, v, made);
        send_message(env, kMsgInfo, "%sUnnamed variable [%d] will use the autogenerated name: [%s]", "Info:\t",
                     static_cast<int>(c), made);
    }
    const json_t *desc = member(body, "Desc");
    if (desc == nullptr) return -466;
    if (!json_is_string(desc)) return -465;
    if (json_string_length(desc) > 0) {
        send_message(env, kMsgInfo, "%sDescription of the variable [%s] will be used as variable label.", "Info:\t",
                     v->name);
        v->label = mem_strndup(env, json_string_value(desc), json_string_length(desc));
        v->label_length = static_cast<uint32_t>(json_string_length(desc));
    }
    const json_t *var_data = member(body, "VarData");
    if (var_data == nullptr) return -464;
    const json_t *data_body = member(var_data, "VarDataBody");
    if (!json_is_object(data_body)) return -463;
    uint64_t count = 0;
    if (!count_of(member(data_body, "CellCt"), UINT32_MAX, count)) return -462;
    // No column may have more cells than the worksheet has rows, so build_dictionary sets w.rows
    // before it reads the columns.
    if (count > w.rows) return -433;
    cursor.cell_count = static_cast<uint32_t>(count);
    if (!count_of(member(data_body, "ColCt"), UINT32_MAX, count)) return -461;
    cursor.column_count = static_cast<uint32_t>(count);
    // A column without a name, cells or column count is dropped. By now v already has a generated
    // name and perhaps a label, which is why the caller resets the record before using it again.
    if (unnamed && cursor.column_count == 0 && cursor.cell_count == 0) {
        send_message(env, kMsgInfo, "%sUnnamed hidded variable was found in the file and will be ignored.", "Info:\t");
        return 1;
    }
    if (!count_of(member(data_body, "CharCt"), INT32_MAX, count)) return -459;
    cursor.char_count = static_cast<uint32_t>(count);
    // A first width from the character count; the branches below replace it for numbers and for
    // texts.
    v->print_width = static_cast<int32_t>(count);
    v->output_width = static_cast<uint32_t>(count);
    const json_t *has_numbers = member(data_body, "HasNumericData");
    const json_t *has_texts = member(data_body, "HasTextData");
    if (has_numbers == nullptr || has_texts == nullptr) return -458;
    const json_t *format = member(body, "Format");
    if (format == nullptr) return -457;
    v->decimals = kDecimalsNone;
    v->selected = 1;

    const json_t *value = member(format, "Value");
    // Without a format value the column stays as a numeric one whose cursor has no data, so each
    // of its rows is missing.
    if (value == nullptr) {
        send_message(env, kMsgWarnings,
                     "%sVariable [%s] does not contain any data or format assigned and will be treated as a numeric "
                     "variable.",
                     "Warning:", v->name);
        set_numeric(v);
        return 0;
    }
    const json_t *class_id = member(value, "ClassId");
    if (class_id == nullptr) return -444;
    const int64_t kind = integer_of(class_id);
    json_t *data = nullptr;
    if (kind == mtw19::kClassNumeric) {
        data = member(data_body, "NumericData");
        set_numeric(v);
        // Data count only when the flag says so too. If either is absent, data is set to null and
        // the column stays in the dictionary with missing values.
        if (data != nullptr && json_is_true(has_numbers)) {
            if (member(value, "Subtype") == nullptr) return -448;
            const json_t *places = member(value, "NumDecPlaces");
            if (places == nullptr) return -449;
            const int64_t d = integer_of(places);
            // A number of places outside the range leaves the "none" set above.
            if (d >= 0 && d < kDecimalsNone) v->decimals = static_cast<uint8_t>(d);
        } else {
            send_message(env, kMsgWarnings, "%sNumeric variable [%s] does not contain any data.", "Warning:", v->name);
            data = nullptr;
        }
    } else if (kind == mtw19::kClassText) {
        v->type = kTypeString;
        data = member(data_body, "TextData");
        if (!json_is_true(has_texts) || data == nullptr) {
            send_message(env, kMsgWarnings, "%sText variable [%s] does not contain any data.", "Warning:", v->name);
            data = nullptr;
            // A text column without data still needs a slot of at least one byte.
            v->print_width = 1;
            v->output_width = 1;
        }
    } else if (kind == mtw19::kClassDateTime) {
        data = member(data_body, "NumericData");
        // Sets the width of 8 first; the detection then replaces only the type, so dates, times
        // and elapsed times all have 8-byte slots.
        set_numeric(v);
        if (data != nullptr && json_is_true(has_numbers)) {
            if (int32_t code = detect_time_format(env, value, v); code != 0) return code;
        } else {
            send_message(env, kMsgWarnings,
                         "%sDate/Time variable [%s] does not contain any data and will be treated as a numeric "
                         "variable.",
                         "Warning:", v->name);
            data = nullptr;
        }
    } else {
        // An unknown class stops the whole dictionary, not just this column.
        send_message(env, kMsgErrors, "%sVariable [%s] uses unknown ClassId [%lld]", "Error:\t", v->name,
                     static_cast<long long>(kind));
        return -450;
    }

    // Borrowed from the worksheet's document, which must outlive the cursor. A null here is not an
    // array, so embedded becomes false.
    cursor.data = data;
    cursor.embedded = json_is_array(data);
    if (v->type == kTypeString && data != nullptr) {
        // The slot holds the column's longest text: measured here for an array, up to 3 bytes per
        // UTF-16 unit of the character count for a stream.
        uint64_t width = cursor.char_count;
        if (cursor.embedded)
            width = std::max<uint64_t>(width, longest_text(data, cursor.cell_count));
        else
            width = uint64_t{std::min(cursor.char_count, kStreamUnitsMax)} * 3;
        width = std::clamp<uint64_t>(width, 1, kRecordTextMax);
        v->print_width = static_cast<int32_t>(width);
        v->output_width = static_cast<uint32_t>(width);
    }
    return 0;
}

void release_columns(Environment *env, Mtw19State &s) {
    // The variables hold plain pointers to the cursors, so the pointers are cleared before the
    // cursors are destroyed.
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->module_data[0] = nullptr;
    s.cursors.clear();
}

int32_t build_dictionary(Environment *env, Mtw19State &s) {
    TransferState &t = env->transfer;
    if (s.selected < 0 || static_cast<uint32_t>(s.selected) >= s.sheets.size()) return -1;
    Mtw19Worksheet &w = s.sheets[static_cast<size_t>(s.selected)];

    // An earlier dictionary step's columns, document and worksheet attributes go; the project's
    // attributes stay.
    release_columns(env, s);
    // This comes after the cursors were released, because they point into the documents.
    for (Mtw19Worksheet &other : s.sheets) other.document.reset();
    // Cuts the list behind the last project attribute; with no such attribute the whole list
    // belonged to the worksheet.
    if (s.last_project_attribute != nullptr) s.last_project_attribute->next = nullptr;
    else t.dataset_attributes = nullptr;
    // Variables, counts and the row position start from nothing, so a failure further down leaves
    // no rows of the earlier worksheet to read.
    var_list_truncate(env, 0);
    t.input_case_count = 0;
    s.remaining_rows = 0;
    s.row_index = 0;

    uint64_t size = 0;
    if (int32_t code = load_entry(s, w.document_name.c_str(), &size); code != 0) return code;
    w.document = parse(s.entry);
    if (w.document == nullptr) return -489;
    const json_t *document = w.document.get();

    if (int32_t code = add_attributes(env, s, document, kWorksheetKeys); code != 0) return code;
    const json_t *data = member(document, "Data");
    if (!json_is_object(data)) return -478;
    uint64_t count = 0;
    if (!count_of(member(document, "MaxColumns_DEP"), UINT32_MAX, count)) return -434;
    if (count == 0) return -382;
    w.visible_columns = static_cast<uint32_t>(count);
    // Rows are limited to the signed 32-bit range because input_case_count is an int32_t; columns
    // may use the unsigned range.
    if (!count_of(member(document, "MaxRows_DEP"), INT32_MAX, count)) return -435;
    if (count == 0) return -381;
    w.rows = static_cast<uint32_t>(count);
    t.input_case_count = static_cast<int32_t>(count);
    s.remaining_rows = count;

    const json_t *sheet_id = member(data, "WorksheetId_DEP");
    if (sheet_id == nullptr) return -477;
    if (!json_is_string(sheet_id)) return -476;
    // The document was found by a part of its name, so in a project its id is compared with the
    // one in the metadata; another worksheet's document is refused here.
    if (s.project && (w.id == nullptr || std::strcmp(json_string_value(sheet_id), w.id) != 0)) return -475;

    const json_t *columns = member(data, "Columns");
    if (!json_is_array(columns)) return -474;
    const size_t n = json_array_size(columns);
    if (n < 1) return -495;
    // The difference is only announced. Which columns really go is decided one by one in
    // read_column.
    if (n != w.visible_columns)
        send_message(env, kMsgInfo, "%sThe worksheet [%s] contains %lld variables but %lld are hidden and will be ignored.",
                     "Info:\t", w.name, static_cast<long long>(n),
                     static_cast<long long>(n) - static_cast<long long>(w.visible_columns));

    Variable *last = nullptr;
    Variable *spare = nullptr;  // the record of a dropped column, used for the next one
    int32_t kept = 0;
    for (size_t c = 0; c < n; ++c) {
        // A dropped column's record is reused, so the list gets no gaps: if the second of three
        // columns is dropped, the third takes over its record.
        Variable *v = spare != nullptr ? spare : var_list_append(env, last);
        spare = nullptr;
        auto cursor = std::make_unique<Mtw19ColumnCursor>();
        const int32_t code = read_column(env, w, json_array_get(columns, c), c, v, *cursor);
        if (code < 0) return code;
        if (code == 1) {
            *v = Variable{};
            // The record was cleared directly, not through var_set_name, so the core has to be
            // told that its names are out of date.
            var_names_changed(env);
            spare = v;
            continue;
        }
        // The pointer is taken before the move. Each cursor has its own allocation, so its address
        // holds while the vector grows.
        v->module_data[0] = cursor.get();
        s.cursors.push_back(std::move(cursor));
        // Advances only for kept columns, so a new record is linked behind the last one in use.
        last = v;
        ++kept;
    }
    // If the last column was dropped, its empty record still hangs at the end of the list.
    if (spare != nullptr) var_list_truncate(env, kept);
    if (kept == 0) return -495;
    return 0;
}

// ---- Rows --------------------------------------------------------------------------------------

// Loads a column's stream at its first use: its name and size from the reference, the entry, and
// for texts the byte-order mark.
int32_t load_stream(Environment *env, Mtw19State &s, Variable *v, Mtw19ColumnCursor &c, bool text) {
    // Texts and numbers share these steps but report their failures under different codes.
    const int32_t no_text = text ? -389 : -383, empty = text ? -388 : -386, not_loaded = text ? -391 : -384,
                  too_short = text ? -387 : -385;
    if (!json_is_string(c.data)) return no_text;
    const std::string_view reference(json_string_value(c.data), json_string_length(c.data));
    // "col7?size=250" gives the stream "col7" and 250 values. A reference without the mark, or
    // with nothing before it, is refused.
    const size_t mark = reference.find(kSizeMark);
    if (mark == std::string_view::npos || mark == 0) return empty;
    c.stream_name.assign(reference.substr(0, mark));
    const std::string_view number = reference.substr(mark + std::strlen(kSizeMark));
    uint64_t values = 0;
    // from_chars works on the view without a closing NUL. It takes no sign or leading space, stops
    // at the first character that is not a digit, and reports an error for a number too large for
    // 64 bits.
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), values);
    if (parsed.ec != std::errc{}) return empty;
    c.value_count = values;
    if (text && values == 0) return -392;
    uint64_t size = 0;
    if (load_entry(s, c.stream_name.c_str(), &size) != 0) return not_loaded;
    send_message(env, kMsgInfo, "%sVariable [%s], reading data from [%s] stream, [%llu] values, [%llu] bytes",
                 "Info:\t", v->name, c.stream_name.c_str(), static_cast<unsigned long long>(values),
                 static_cast<unsigned long long>(size));
    // The stream takes the entry buffer over.
    c.stream = std::move(s.entry);
    // The old buffer now belongs to the cursor, so the next load_entry starts with a new one.
    s.entry = std::vector<unsigned char>();
    c.loaded = true;
    if (c.stream.size() < 2) return too_short;
    if (!text) {
        // Each cell needs 8 bytes: 250 cells need 2,000. number_value copies without a further
        // check and relies on this together with deliver_row, which stops at cell_count.
        if (c.stream.size() / 8 < c.cell_count) return -385;
        return 0;
    }
    c.encoding = TextInputStream{};
    c.encoding.encoding = "UNKNOWN";
    const uint64_t scanned = std::min<uint64_t>({values, c.stream.size(), INT32_MAX});
    if (int rc = tstream_detect_bom_memory(env, &c.encoding, c.stream.data(), static_cast<int32_t>(scanned)); rc != 0)
        return rc;
    // The first text begins behind the byte-order mark.
    c.text_position = c.encoding.data_start;
    send_message(env, kMsgInfo, "%sVariable [%s], data stream uses [%s] encoding", "Info:\t", v->name,
                 c.encoding.encoding);
    return 0;
}

// The stream's texts are converted by auxiliary encoder 1, opened for the first stream's
// encoding; every stream must share it.
void check_encoder(Environment *env, Mtw19ColumnCursor &c) {
    TransferState &t = env->transfer;
    Encoder *aux = enc_slot(env, kInputArea, kAuxStreamText);
    const char *encoding = c.encoding.encoding;
    // A slot without a source encoding has not been opened yet, so the first text stream to get
    // here decides the encoding for all others.
    if (aux->from_name == nullptr) {
        if (enc_open_aux(env, kInputArea, kAuxStreamText, encoding, "UTF-8") != 0)
            raise_fatal_errorf(env,
                               "Required data transcoding from \"%s\" to \"UTF-8\" in not supported by the current "
                               "version of Korrapin",
                               encoding);
        // The record fetch must not convert these strings again.
        t.input_encoders[0].flags |= ENC_PASS_THROUGH;
    } else if (::strcasecmp(aux->from_name, encoding) != 0) {
        // The optimisation pass reads on; the transfer stops at the same place.
        if (prepass_reading(env)) return;
        raise_fatal_errorf(env,
                           "Two or more character variables in the file use different character encodings -[%s] vs. "
                           "[%s]- the transfer will be cancelled.",
                           aux->from_name, encoding);
    }
    // Not reached when the optimisation pass returns early above, so such a column is checked
    // again at its next text.
    c.encoder_checked = true;
}

int32_t number_value(Environment *env, Mtw19State &s, Variable *v, Mtw19ColumnCursor &c, unsigned char *slot) {
    // deliver_row has already marked the value as missing, so returning 0 without clearing the
    // mark means a missing value, not a failure.
    const uint64_t r = s.row_index;
    double value = 0;
    if (c.embedded) {
        const json_t *e = json_array_get(c.data, r);
        // A JSON null is a missing number. An array shorter than the cell count gives a null
        // pointer instead, which is neither null nor a number to Jansson and ends in -490.
        if (json_is_null(e)) return 0;
        if (!json_is_number(e)) return -490;
        value = json_number_value(e);
    } else {
        if (!c.loaded)
            if (int32_t code = load_stream(env, s, v, c, false); code != 0) return code;
        // Copied rather than read through a pointer, as the byte buffer promises no alignment for
        // doubles.
        std::memcpy(&value, c.stream.data() + 8 * r, 8);
    }
    if (std::bit_cast<uint64_t>(value) == kMissingBits) return 0;
    std::memcpy(slot, &value, 8);
    v->missing_now = 0;
    return 0;
}

// Copies text into the slot, cut on a whole character to the slot's room.
void put_text(Environment *env, Variable *v, unsigned char *slot, const char *text, size_t length, uint64_t row) {
    // The room does not include the closing NUL, so the slot must have print_width + 1 bytes.
    const size_t room = static_cast<size_t>(std::max(v->print_width, 0));
    size_t n = length;
    if (n > room) {
        // Cutting at the plain byte limit could leave half a character; the result may thus be a
        // few bytes shorter than the room.
        n = static_cast<size_t>(utf8_fit_bytes(text, static_cast<int32_t>(room)));
        send_message(env, kMsgWarnings, "%s<Variable[%s]:Record[%llu] - output string may be truncated from %zu to %zu bytes>",
                     "Warning:", v->name, static_cast<unsigned long long>(row + 1), length, n);
    }
    std::memcpy(slot, text, n);
    slot[n] = 0;
}

int32_t text_value(Environment *env, Mtw19State &s, Variable *v, int32_t index, Mtw19ColumnCursor &c,
                   unsigned char *slot) {
    const uint64_t r = s.row_index;
    TransferState &t = env->transfer;
    if (c.embedded) {
        if (r == 0 && !prepass_reading(env))
            send_message(env, kMsgInfo, "%sVariable [%s], reading embeded data from [%s], [%u] values", "Info:\t",
                         v->name, s.sheets[static_cast<size_t>(s.selected)].document_name.c_str(),
                         static_cast<unsigned>(s.sheets[static_cast<size_t>(s.selected)].rows));
        const json_t *e = json_array_get(c.data, r);
        // An element past the array's end is missing, but a JSON null inside the array is not a
        // string and is an error. This differs from number_value, where null is allowed.
        if (e == nullptr) return 0;
        if (!json_is_string(e)) return -492;
        const size_t length = json_string_length(e);
        if (length == 0) return 0;
        const char *text = json_string_value(e);
        put_text(env, v, slot, text, length, r);
        // A text of spaces alone is written to the slot and still counts as missing.
        const bool blank = std::all_of(text, text + length, [](char ch) { return ch == ' '; });
        if (!blank) v->missing_now = 0;
        return 0;
    }
    if (!c.loaded)
        if (int32_t code = load_stream(env, s, v, c, true); code != 0) return code;
    if (!c.encoder_checked) check_encoder(env, c);
    // At least 1, since a unit of 0 would keep the search below from moving forward.
    const uint64_t unit = std::max<uint32_t>(c.encoding.unit_size, 1);
    const unsigned char *data = c.stream.data();
    const uint64_t size = c.stream.size();
    const uint64_t start = c.text_position;
    uint64_t p = start;
    // The NUL is looked for in whole units. In UTF-16LE "AB" is 41 00 42 00, and a search by bytes
    // would already stop at the second byte.
    auto zero_unit = [&](uint64_t at) {
        for (uint64_t i = 0; i < unit; ++i)
            if (data[at + i] != 0) return false;
        return true;
    };
    while (p <= size && size - p >= unit && !zero_unit(p)) p += unit;
    // The stream ended before a terminator, so fewer texts are present than the column has cells.
    if (p > size || size - p < unit) return -387;  // no closing NUL
    // n includes the terminator: "AB" in UTF-16 gives n = 6, of which 4 bytes are converted, and
    // the next text starts 6 bytes further on.
    const uint64_t n = p + unit - start;
    // Set before the return for empty texts; otherwise every later row would find the same empty
    // text again.
    c.text_position = p + unit;
    if (n <= unit) return 0;
    int kind = 0;
    const int32_t room = std::max(v->print_width, 0);
    int32_t converted = enc_transcode(env, enc_slot(env, kInputArea, kAuxStreamText), data + start,
                                      static_cast<int32_t>(std::min<uint64_t>(n - unit, INT32_MAX)), slot, 0, 0, room,
                                      1, 1, 0, &kind, "Error encoding input record, ", index + 1,
                                      static_cast<int>(std::min<uint64_t>(r + 1, INT32_MAX)),
                                      &t.encoding_error_counts[kCountInputRecords]);
    // The result is forced into 0 to room before it is used as an index, and then cut back to
    // whole characters, since the conversion may have stopped at the slot's end.
    converted = std::clamp(converted, 0, room);
    converted = utf8_fit_bytes(reinterpret_cast<const char *>(slot), converted);
    slot[converted] = 0;
    if (converted > 0) v->missing_now = 0;
    return 0;
}

void reset_text_positions(Mtw19State &s) {
    // Streams not yet loaded are left alone, as load_stream sets their first position.
    for (const auto &c : s.cursors)
        if (c->loaded) c->text_position = c->encoding.data_start;
}

int32_t deliver_row(Environment *env, Mtw19State &s) {
    TransferState &t = env->transfer;
    int32_t index = 0;
    // The index counts unselected variables too, so that the number in a conversion message is the
    // column's place in the dictionary.
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        if (!v->selected) continue;
        unsigned char *slot = t.record_buffer + v->offset;
        // A text that turns out missing then reads as an empty string and not as the previous
        // row's value.
        slot[0] = 0;
        auto *c = static_cast<Mtw19ColumnCursor *>(v->module_data[0]);
        // Null after the columns have been released, so rows cannot be read without a dictionary.
        if (c == nullptr) return -294;
        // Missing is the starting point; number_value and text_value clear the mark only when they
        // have a value.
        v->missing_now = 1;
        // Rows past the column's cells, and columns without data, are missing.
        if (s.row_index >= c->cell_count || c->data == nullptr) continue;
        const int32_t code = v->type == kTypeString ? text_value(env, s, v, index, *c, slot)
                                                    : number_value(env, s, v, *c, slot);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace

int32_t mtw19_open_input(Environment *env) {
    TransferState &t = env->transfer;
    // An existing state belongs to another open input and is left untouched.
    if (t.input_state != nullptr) {
        report_module_error(env, kModuleErrorInput, -291, kModuleErrorDictionary, 0);
        return -291;
    }
    auto &s = make_state<Mtw19State>(t.input_state);
    s.version = kVersion;
    s.project = t.input_format_id == kFormatProject;
    const int32_t code = open_archive(env, s);
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        // Destroying the state closes the archive and frees the metadata, so the caller has no
        // close to make after a failed open.
        t.input_state.reset();
        return code;
    }
    return 0;
}

int32_t mtw19_member_count(Environment *env) {
    const Mtw19State *s = state_of(env);
    if (s == nullptr) return -298;
    // The cast keeps the value, because open_archive limits the count to the signed 32-bit range.
    return static_cast<int32_t>(s->worksheet_count);
}

int32_t mtw19_get_member_name(Environment *env, int32_t index, char *buffer) {
    const Mtw19State *s = state_of(env);
    if (s == nullptr) return -297;
    // The buffer must hold kMemberNameMax + 1 = 129 bytes: the name cut to 128 and its NUL.
    if (index < 0 || static_cast<uint32_t>(index) >= s->worksheet_count || buffer == nullptr) return -1;
    const Mtw19Worksheet &w = s->sheets[static_cast<size_t>(index)];
    const int32_t n = utf8_fit_bytes(w.name, static_cast<int32_t>(std::min<size_t>(w.name_length, kMemberNameMax)));
    std::memcpy(buffer, w.name, static_cast<size_t>(n));
    buffer[n] = '\0';
    return 0;
}

int32_t mtw19_set_member(Environment *env, const char *name) {
    Mtw19State *s = state_of(env);
    if (s == nullptr) return -296;
    if (name == nullptr) return -494;
    const size_t length = std::strlen(name);
    for (size_t i = 0; i < s->sheets.size(); ++i) {
        const Mtw19Worksheet &w = s->sheets[i];
        // The full names are compared byte for byte, so case matters, and of several equal names
        // the first is taken. The choice takes effect with the next mtw19_read_dict; without a
        // match the old selection stays.
        if (w.name_length == length && std::memcmp(w.name, name, length) == 0) {
            s->selected = static_cast<int32_t>(i);
            return 0;
        }
    }
    return -1;
}

int32_t mtw19_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    Mtw19State *s = state_of(env);
    // The code for a missing state; any other comes from build_dictionary. The state is kept after
    // a failure here, unlike in a failed open or a failed row.
    int32_t code = -171;
    if (s != nullptr) {
        t.file_input_encoding = mem_strdup(env, "UTF-8");
        code = build_dictionary(env, *s);
    }
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    return code;
}

int32_t mtw19_read_columns(Environment *env, int32_t) {
    Mtw19State *s = state_of(env);
    if (s == nullptr) return -293;
    if (s->remaining_rows == 0) return -1;
    // Counted down before the row is delivered, so a value of 0 after it marks the last row.
    --s->remaining_rows;
    const int32_t code = deliver_row(env, *s);
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 0);
        // Destroys the state, so s must not be used after this call; the return follows at once.
        mtw19_close_input(env);
        return -2;
    }
    // After the last row every stream starts again, so that a rewind reads it from its start.
    if (s->remaining_rows == 0) reset_text_positions(*s);
    // Advanced last, because deliver_row uses it as the index from 0 of the current row.
    ++s->row_index;
    return 0;
}

void mtw19_rewind(Environment *env) {
    Mtw19State *s = state_of(env);
    if (s == nullptr) return;
    // Goes back to the first row without reading the archive again: loaded streams stay in memory
    // and only their positions change.
    s->remaining_rows = static_cast<uint64_t>(std::max(env->transfer.input_case_count, 0));
    s->row_index = 0;
    reset_text_positions(*s);
}

int32_t mtw19_close_input(Environment *env) {
    Mtw19State *s = state_of(env);
    // A second close finds no state and succeeds, which matters because a failed row has already
    // closed the input.
    if (s == nullptr) return 0;
    // The variables outlive the state, so their pointers to its cursors have to be cleared first.
    release_columns(env, *s);
    env->transfer.input_state.reset();
    return 0;
}

void mtw19_set_entry_ceiling_for_testing(uint64_t bytes) { g_entry_ceiling = bytes != 0 ? bytes : kEntryCeiling; }

}  // namespace kr
