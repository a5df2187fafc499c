// Minitab 19 worksheets written (mtw19_layout.h gives the archive).
//
// The archive holds, in this order, the deflated entries "/", "/sheet_metadata.json", "/sheets/",
// "/sheets/0/" and "/sheets/0/sheet.json". The metadata is written at open; the worksheet
// document is built from templates, one column object per written variable, every value kept in
// the column's JSON array, and written when the files close. The templates below carry every key
// the reader needs, not only those the writer sets; each use parses its own copy, so nothing of
// the process changes.
//
// The archive goes through minizip with file functions over the output file object, so that a
// failed write is seen and the incomplete file deleted when the files close.
#include "formats/packages/mtw19_write.h"

#include <jansson.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transfer.h"
#include "formats/columnar_markup/ddi_services.h"
#include "formats/packages/mtw19_layout.h"
#include "korrapin.h"
#include "platform/date_format.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/transcoder.h"

namespace kr {

using namespace mtw19;

namespace {

// Process-wide, and read again for each record, so a change by the test hook also affects a
// worksheet already being written.
uint64_t g_row_limit = kMaxRows;

constexpr int32_t kFileBuffer = 1 << 16;
// Compact, keys in the templates' order, reals with every digit a double needs to read back.
constexpr size_t kDumpFlags = JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_REAL_PRECISION(17);
constexpr char kDatePattern[] = "%B %d, %Y %h:%0M %p";

// ---- Templates ---------------------------------------------------------------------------------

constexpr char kMetadataTemplate[] =
    R"({"Version":19.2,"Worksheet":{"Name":"","Uri":"sheets/0/sheet","Creator":"","Date":"","Comments":""}})";

// The outer Creator, Date and Comment stay empty: build_sheet fills the members of the same kind
// inside "Data", and finish sets the two _DEP maxima. "Columns" has to be an array, or build_sheet
// stops with -428.
constexpr char kSheetTemplate[] =
    R"({"Creator":"","Date":"","Comment":"","MaxColumns_DEP":0,"MaxRows_DEP":0,)"
    R"("Data":{"Name":"","Creator":"","Comment":"","WorksheetId_DEP":"","Columns":[]}})";

// The fallback for every type column_template does not name. "NumDecPlaces" keeps its 0 here for
// the integer types; add_column sets it for floats and doubles alone.
constexpr char kNumericTemplate[] =
    R"({"VarId":{"VarId":0},"Id":"","WorksheetVarBody":{"Name":"","Desc":"","Format":{"Value":)"
    R"({"ClassId":17,"Subtype":0,"NumDecPlaces":0,"PlacesToLeft":0,"MinValue":0,"MaxValue":0}},)"
    R"("VarData":{"VarDataBody":{"CellCt":0,"ColCt":1,"CharCt":0,"HasNumericData":true,)"
    R"("HasTextData":false,"NumericData":[]}}}})";

// "CharCt" occurs twice, in the format value and in "VarDataBody", and finish gives both the same
// number. The "TextData" key also marks the column as text for finish, so no numeric template may
// carry it.
constexpr char kTextTemplate[] =
    R"({"VarId":{"VarId":0},"Id":"","WorksheetVarBody":{"Name":"","Desc":"","Format":{"Value":)"
    R"({"ClassId":18,"CharCt":0}},)"
    R"("VarData":{"VarDataBody":{"CellCt":0,"ColCt":1,"CharCt":0,"HasNumericData":false,)"
    R"("HasTextData":true,"TextData":[]}}}})";

// A date: the date bits in the third word of TimeFmt14_DEP, no clock bits in the second.
constexpr char kDateTemplate[] =
    R"({"VarId":{"VarId":0},"Id":"","WorksheetVarBody":{"Name":"","Desc":"","Format":{"Value":)"
    R"({"ClassId":19,"TimeFmt":[1107894342,0,8418,0,3801135],"TimeFmt14_DEP":[2752680526,0,3801135],)"
    R"("TimeFmt17_DEP":[2752680526,0,3801135,0]}},)"
    R"("VarData":{"VarDataBody":{"CellCt":0,"ColCt":1,"CharCt":0,"HasNumericData":true,)"
    R"("HasTextData":false,"NumericData":[]}}}})";

// The three arrays are empty on purpose but must be present: fill_array puts the words into an
// existing array and fails when the key is missing.
constexpr char kDateTimeTemplate[] =
    R"({"VarId":{"VarId":0},"Id":"","WorksheetVarBody":{"Name":"","Desc":"","Format":{"Value":)"
    R"({"ClassId":19,"TimeFmt":[],"TimeFmt14_DEP":[],"TimeFmt17_DEP":[]}},)"
    R"("VarData":{"VarDataBody":{"CellCt":0,"ColCt":1,"CharCt":0,"HasNumericData":true,)"
    R"("HasTextData":false,"NumericData":[]}}}})";

constexpr char kTimeTemplate[] = 
    R"({"VarId":{"VarId":0},"Id":"","WorksheetVarBody":{"Name":"","Desc":"","Format":{"Value":)"
    R"({"ClassId":19,"TimeFmt":[],"TimeFmt14_DEP":[],"TimeFmt17_DEP":[]}},)"
    R"("VarData":{"VarDataBody":{"CellCt":0,"ColCt":1,"CharCt":0,"HasNumericData":true,)"
    R"("HasTextData":false,"NumericData":[]}}}})";

// The time-format words of times and datetimes: TimeFmt, TimeFmt14_DEP, TimeFmt17_DEP.
struct TimeWords {
    // The lengths 5, 3 and 4 are repeated as literal counts in add_column's calls of fill_array;
    // change both together.
    json_int_t format[5];
    json_int_t format14[3];
    json_int_t format17[4];
};
constexpr TimeWords kTimeWords = {{1108156611, 526, 0, 0, 3801088}, {46314155, 0, 3801088}, {46314155, 0, 3801088, 0}};
constexpr TimeWords kDateTimeWords = {
    {1107894342, 220251137, 8418, 0, 3801135}, {2752680526, 180914, 3801135}, {2752680526, 180914, 3801135, 0}};

// Gives up one reference only. A value that an array or object also holds lives on, which
// add_column relies on.
struct JsonRelease {
    void operator()(json_t *j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonRelease>;

// A template parsed into a new document of its own.
JsonPtr restore_template(const char *text) {
    // A template that does not parse, or a lack of memory, gives a null pointer. Callers test for
    // it and return their own code; the details in error are dropped.
    json_error_t error;
    return JsonPtr(json_loadb(text, std::strlen(text), 0, &error));
}

// ---- The writer --------------------------------------------------------------------------------

struct Mtw19WriterColumn {
    // The four pointers are borrowed from the tree that the context's sheet owns. They are not
    // released here and are valid only while that document exists and its nodes stay in place.
    json_t *data = nullptr;  // "NumericData" or "TextData"
    json_t *column = nullptr;
    json_t *data_body = nullptr;
    json_t *value = nullptr;
    // Length in bytes, not characters, of the longest text appended so far; it becomes both
    // "CharCt" values.
    uint32_t longest = 0;
};

// Lives in the environment's output_state from open to close. The minizip callbacks receive its
// address and reach the output file through env, so env must be set before the archive is opened
// and the object must not move.
struct Mtw19WriterContext : ModuleState {
    Environment *env = nullptr;
    zipFile archive = nullptr;
    zip_fileinfo info{};
    // True while an entry has been opened and not yet closed; abandon uses it to decide whether
    // there is an entry to close first.
    bool entry_open = false;
    // Sticky: once set it is not cleared, and later writes and seeks leave the file alone. Since
    // the callbacks report success to minizip, this flag is the only sign of a failed write.
    bool file_failed = false;
    JsonPtr sheet;
    JsonPtr metadata;
    uint64_t rows = 0;
    uint32_t columns_written = 0;
    // The creator, base name and comments are composed by build_metadata and used again by
    // build_sheet, so the metadata must be built first.
    std::string creator;
    std::string base_name;
    std::string comments;
    // Held by pointer because each written variable keeps the raw address of its column in
    // module_data[1]; growing the vector must not move the columns themselves.
    std::vector<std::unique_ptr<Mtw19WriterColumn>> columns;

    Mtw19WriterContext() = default;
    Mtw19WriterContext(const Mtw19WriterContext &) = delete;
    Mtw19WriterContext &operator=(const Mtw19WriterContext &) = delete;
    // Matters when finish returns early or opening fails: the archive handle is then still set,
    // and destroying the state frees it.
    ~Mtw19WriterContext() override { abandon(); }

    // Frees the archive without caring whether its last bytes reach the file: an archive given up
    // here is deleted.
    void abandon() {
        if (archive == nullptr) return;
        // Set before the closing calls, which would otherwise write the rest of the entry and the
        // central directory to the output file. With the flag up the callbacks skip the file and
        // still report success, so minizip runs through its normal release.
        file_failed = true;
        if (entry_open) zipCloseFileInZip(archive);
        zipClose(archive, nullptr);
        archive = nullptr;
        entry_open = false;
    }
};

// Null when there is no output state or it belongs to another module; the callers turn that into
// -278 or -279.
Mtw19WriterContext *context_of(Environment *env) {
    return dynamic_cast<Mtw19WriterContext *>(env->transfer.output_state.get());
}

// minizip sees every write and seek succeed: it frees what an entry holds only on its paths
// without errors. A failure is kept in the context instead, and the archive is given up.
zlib_filefunc64_def file_functions(Mtw19WriterContext *s) {
    zlib_filefunc64_def f{};
    // The output file is already open, so the name is ignored. The context serves as the stream
    // handle simply because minizip takes a null handle for a failed open.
    f.zopen64_file = [](voidpf opaque, const void *, int) -> voidpf { return opaque; };
    // The archive is created afresh, not appended to, so minizip has nothing to read back.
    f.zread_file = [](voidpf, voidpf, void *, uLong) -> uLong { return 0; };
    f.zwrite_file = [](voidpf opaque, voidpf, const void *buffer, uLong size) -> uLong {
        auto *c = static_cast<Mtw19WriterContext *>(opaque);
        FileObject *out = c->env->transfer.output_file;
        // fobj_write takes a signed 32-bit count, so a larger block is recorded as a failure
        // instead of being cut by the cast.
        if (out == nullptr || size > INT32_MAX) c->file_failed = true;
        if (!c->file_failed && fobj_write(out, buffer, static_cast<int32_t>(size)) != static_cast<int32_t>(size))
            c->file_failed = true;
        return size;
    };
    f.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T {
        FileObject *out = static_cast<Mtw19WriterContext *>(opaque)->env->transfer.output_file;
        const int64_t at = out != nullptr ? fobj_tell64(out) : -1;
        return at >= 0 ? static_cast<ZPOS64_T>(at) : 0;
    };
    // Closing an entry makes minizip go back to its local header to fill in the checksum and
    // sizes, then return to the end. A missed seek would put later bytes in the wrong place, so it
    // fails the whole archive.
    f.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
        auto *c = static_cast<Mtw19WriterContext *>(opaque);
        FileObject *out = c->env->transfer.output_file;
        const int whence = origin == ZLIB_FILEFUNC_SEEK_SET   ? SEEK_SET
                           : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                                                              : SEEK_END;
        if (c->file_failed || out == nullptr || offset > static_cast<ZPOS64_T>(INT64_MAX) ||
            fobj_seek64(out, static_cast<int64_t>(offset), whence) < 0)
            c->file_failed = true;
        return 0;
    };
    // The core closes the file object.
    f.zclose_file = [](voidpf, voidpf) -> int { return 0; };
    f.zerror_file = [](voidpf, voidpf) -> int { return 0; };
    f.opaque = s;
    return f;
}

// A deflated entry: default level, raw deflate, zip64 on, a zeroed entry information.
bool open_entry(Mtw19WriterContext &s, const char *name) {
    s.info = zip_fileinfo{};
    // The 0 after the level is minizip's raw flag: the library does the compressing itself.
    // Negative window bits leave out the zlib header and trailer, as a zip entry requires. The
    // final 1 turns zip64 on, since the size of the worksheet is not known in advance.
    s.entry_open = zipOpenNewFileInZip3_64(s.archive, name, &s.info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                           Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                           nullptr, 0, 1) == ZIP_OK;
    // Both tests are needed: ZIP_OK only says that minizip was content, and it does not learn of a
    // failed write to the file.
    return s.entry_open && !s.file_failed;
}

bool close_entry(Mtw19WriterContext &s) {
    // Cleared before the call so that abandon does not close the same entry a second time when
    // closing fails.
    s.entry_open = false;
    return zipCloseFileInZip(s.archive) == ZIP_OK && !s.file_failed;
}

struct DumpSink {
    Mtw19WriterContext *context;
    bool failed = false;
};

// The document serialised straight into the open entry.
int dump_piece(const char *buffer, size_t size, void *data) {
    auto *sink = static_cast<DumpSink *>(data);
    for (size_t done = 0; done < size && !sink->failed;) {
        // zipWriteInFileInZip takes an unsigned count, so a block goes in steps of at most 1 GiB;
        // 2.5 GiB would be written as 1, 1 and 0.5 GiB.
        const auto piece = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
        if (zipWriteInFileInZip(sink->context->archive, buffer + done, piece) != ZIP_OK) sink->failed = true;
        done += piece;
    }
    // A value other than 0 makes jansson stop serialising, so nothing more is composed after a
    // failed write.
    return sink->failed ? -1 : 0;
}

// 0, serialisation_code when the document could not be serialised, write_code when the entry
// could not take it.
int32_t write_document(Mtw19WriterContext &s, const json_t *document, int32_t serialisation_code, int32_t write_code) {
    DumpSink sink{&s};
    const int rc = json_dump_callback(document, dump_piece, &sink, kDumpFlags);
    // Tested before rc, because a failed write also makes json_dump_callback return an error and
    // would otherwise be reported as a serialisation failure.
    if (sink.failed || s.file_failed) return write_code;
    return rc == 0 ? 0 : serialisation_code;
}

// The null test covers jansson's constructors, which return null for text that is not UTF-8 and
// when memory runs out. Calls can therefore be nested directly, and one false result covers both
// building the value and storing it.
bool set(json_t *object, const char *key, json_t *value) {
    return json_is_object(object) && value != nullptr && json_object_set_new(object, key, value) == 0;
}
bool set_text(json_t *object, const char *key, const std::string &text) {
    return set(object, key, json_stringn(text.data(), text.size()));
}

// Takes the last path component without its last extension: "out/survey.v2.mwx" gives "survey.v2".
// A dot in first place is kept, so ".mwx" stays ".mwx" and the name does not become empty. The
// path must not be null.
std::string base_name_of(const char *path) {
    std::string name = path;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// Each step has a code of its own, so the reported number tells which key could not be set. Runs
// while the metadata entry is open, and leaves creator, base_name and comments behind for
// build_sheet.
int32_t build_metadata(Environment *env, Mtw19WriterContext &s) {
    TransferState &t = env->transfer;
    s.metadata = restore_template(kMetadataTemplate);
    if (s.metadata == nullptr) return -442;
    json_t *root = s.metadata.get();
    if (!set(root, "Version", json_real(19.2))) return -441;
    json_t *worksheet = json_object_get(root, "Worksheet");
    if (!json_is_object(worksheet)) return -440;
    s.base_name = base_name_of(t.output_path);
    if (!set_text(worksheet, "Name", s.base_name)) return -439;
    s.creator = caller_kind(env) == 0 ? std::string("Written by Minitab")
                                      : s.base_name + " worksheet written by Korrapin Ver. " + KR_GetDLLVersion();
    if (!set_text(worksheet, "Creator", s.creator)) return -438;
    // One line per attribute: label "Source" with value "panel" becomes "Source=panel" and a line
    // end. A null label or value leaves its side of the equals sign empty, and a negative label
    // length counts as 0.
    for (const LabelNode *a = t.dataset_attributes; a != nullptr; a = a->next) {
        if (a->label != nullptr) s.comments.append(a->label, static_cast<size_t>(std::max(a->label_length, 0)));
        s.comments += '=';
        if (a->value_text != nullptr) s.comments.append(a->value_text, a->value_length);
        s.comments += "\r\n";
    }
    if (!set_text(worksheet, "Comments", s.comments)) return -437;
    char date[256] = {};
    const double now = kDateValueNow;
    // A date that cannot be formatted is not an error; the key is written with an empty text.
    if (date_format(&now, kDatePattern, &env->date_names, kDateKindDateTime, date, sizeof date) < 0) date[0] = '\0';
    if (!set_text(worksheet, "Date", date)) return -436;
    return 0;
}

// Replaces the whole content of an array the template already has, so words from an earlier fill
// cannot remain. A missing key or a value that is not an array gives false.
bool fill_array(json_t *value, const char *key, const json_int_t *words, size_t n) {
    json_t *array = json_object_get(value, key);
    if (!json_is_array(array) || json_array_clear(array) != 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (json_array_append_new(array, json_integer(words[i])) != 0) return false;
    return true;
}

// Must agree with add_column: the date template is complete as it stands, while those for times
// and datetimes still need their words filled in.
const char *column_template(uint16_t type) {
    switch (type) {
        case kTypeString: return kTextTemplate;
        case kTypeDate: return kDateTemplate;
        case kTypeDateTime: return kDateTimeTemplate;
        case kTypeTime: return kTimeTemplate;
        default: return kNumericTemplate;
    }
}

// The label for "Desc": at most 400 bytes, cut on a whole character, trailing blanks removed.
std::string description_of(const Variable *v) {
    // The label must not be null; add_column checks that. Limiting the length to INT32_MAX before
    // the cast keeps it from turning negative.
    const auto length = static_cast<int32_t>(std::min<uint32_t>(v->label_length, INT32_MAX));
    int32_t n = std::min<int32_t>(length, static_cast<int32_t>(kLabelMax));
    // Only a label that is cut needs this. With 450 bytes n starts at 400, and a two-byte
    // character across that limit brings it down to 399. Blanks are trimmed afterwards, so those
    // laid bare by the cut go as well.
    if (length > n) n = utf8_fit_bytes(v->label, n);
    while (n > 0 && v->label[n - 1] == ' ') --n;
    return std::string(v->label, static_cast<size_t>(n));
}

// Appends a parsed template to the worksheet first and then fills it in place. k is the column
// number, from 1. A failure leaves a half-filled column in the document, which is acceptable
// because the caller then gives up the output.
int32_t add_column(Environment *env, Mtw19WriterContext &s, json_t *columns, Variable *v, uint32_t k) {
    JsonPtr column = restore_template(column_template(v->type));
    // json_array_append takes a reference of its own, unlike the _new variants. The local pointer
    // can therefore drop its reference on return while object and the nodes below it stay alive in
    // the sheet.
    if (column == nullptr || json_array_append(columns, column.get()) != 0) return -427;
    json_t *object = column.get();
    json_t *var_id = json_object_get(object, "VarId");
    if (!json_is_object(var_id)) return -403;
    if (!set(var_id, "VarId", json_integer(k))) return -419;
    char uuid[40] = {};
    if (ddi_make_uuid(uuid) != 0) return -430;
    if (!set(object, "Id", json_string(uuid))) return -421;
    json_t *body = json_object_get(object, "WorksheetVarBody");
    if (!json_is_object(body)) return -406;
    json_t *format = json_object_get(body, "Format");
    if (!json_is_object(format)) return -405;
    json_t *value = json_object_get(format, "Value");
    if (!json_is_object(value)) return -404;
    // A range test, so it relies on the numeric type codes lying together between kTypeByte and
    // kTypeDouble. Strings and dates match neither branch and keep their template's format.
    if (v->type >= kTypeByte && v->type <= kTypeDouble) {
        if (!set(value, "MinValue", json_integer(0))) return -415;
        if (!set(value, "MaxValue", json_integer(0))) return -416;
        if (v->type == kTypeFloat || v->type == kTypeDouble) {
            if (!set(value, "PlacesToLeft", json_integer(0))) return -417;
            // Without a number of decimals of its own, the variable is given 0 places, not the
            // marker value.
            const json_int_t places = v->decimals == kDecimalsNone ? 0 : v->decimals;
            if (!set(value, "NumDecPlaces", json_integer(places))) return -418;
        }
    } else if (v->type == kTypeTime || v->type == kTypeDateTime) {
        const TimeWords &w = v->type == kTypeTime ? kTimeWords : kDateTimeWords;
        if (!fill_array(value, "TimeFmt", w.format, 5) || !fill_array(value, "TimeFmt14_DEP", w.format14, 3) ||
            !fill_array(value, "TimeFmt17_DEP", w.format17, 4))
            return -404;
    }
    if (!set(body, "Name", json_string(v->name))) return -413;
    if (v->label != nullptr && v->label_length > 0) {
        if (v->label_length <= kLabelMax)
            send_message(env, kMsgInfo, "%sVariable label of [%s] will be used as column description.", "Info:\t",
                         v->name);
        else
            send_message(env, kMsgWarnings,
                         "%sVariable label of [%s] will be used as column description and truncated to %d bytes.",
                         "Warning:", v->name, static_cast<int>(kLabelMax));
        if (!set_text(body, "Desc", description_of(v))) return -414;
    }
    json_t *var_data = json_object_get(body, "VarData");
    if (!json_is_object(var_data)) return -402;
    auto cursor = std::make_unique<Mtw19WriterColumn>();
    json_t *data_body = json_object_get(var_data, "VarDataBody");
    if (!json_is_object(data_body)) return -401;
    const bool text = v->type == kTypeString;
    // The array chosen here must match the template's key: it is the one mtw19_write_record
    // appends to, as text for strings and as reals for everything else.
    json_t *data = json_object_get(data_body, text ? "TextData" : "NumericData");
    if (!json_is_array(data) || json_array_clear(data) != 0) return text ? -399 : -400;
    cursor->data = data;
    cursor->column = object;
    cursor->data_body = data_body;
    cursor->value = value;
    // Moving the unique_ptr into the vector does not move the column, so the address stored here
    // stays good until the state is destroyed.
    v->module_data[1] = cursor.get();
    s.columns.push_back(std::move(cursor));
    return 0;
}

// Called with the sheet.json entry already open. Nothing is written to it yet; the document grows
// in memory with the records, and finish writes it out.
int32_t build_sheet(Environment *env, Mtw19WriterContext &s) {
    s.sheet = restore_template(kSheetTemplate);
    if (s.sheet == nullptr) return -429;
    json_t *data = json_object_get(s.sheet.get(), "Data");
    if (!json_is_object(data)) return -428;
    char uuid[40] = {};
    if (ddi_make_uuid(uuid) != 0) return -431;
    if (!set_text(data, "Name", s.base_name)) return -394;
    if (!set_text(data, "Creator", s.creator)) return -395;
    if (!set_text(data, "Comment", s.comments)) return -396;
    if (!set(data, "WorksheetId_DEP", json_string(uuid))) return -422;
    json_t *columns = json_object_get(data, "Columns");
    if (!json_is_array(columns) || json_array_clear(columns) != 0) return -428;

    uint32_t k = 1;
    // p counts all variables and k only those written. With the first of two variables unselected,
    // the second has position 2 in the message but would be column 1 in the worksheet.
    int32_t p = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        ++p;
        // Cleared before the selection test, so that an unselected or excluded variable does not
        // keep a pointer from earlier use.
        v->module_data[1] = nullptr;
        if (!v->selected) continue;
        if (k > kMaxColumns) {
            send_message(env, kMsgWarnings,
                         "%sVariable [%s][%d] will be excluded from the transfer because Minitab supports only "
                         "worksheets with up to %d variables.",
                         "Warning:", v->name, static_cast<int>(p), static_cast<int>(kMaxColumns));
            // Deselecting keeps mtw19_write_record from looking for a column. The transfer goes on
            // with the first kMaxColumns selected variables.
            v->selected = 0;
            continue;
        }
        if (int32_t code = add_column(env, s, columns, v, k); code != 0) return code;
        ++k;
    }
    // k is the number the next column would have had, hence one less.
    s.columns_written = k - 1;
    return 0;
}

int32_t open_archive(Environment *env, Mtw19WriterContext &s) {
    TransferState &t = env->transfer;
    const char *path = t.output_path;
    // A previous file of the name is replaced only when the archive is whole (the core writes it
    // under a temporary name); a device is written as it is.
    fobj_close(t.output_file);
    t.output_file = fobj_open(env, path, "wb", kFileBuffer);
    if (t.output_file == nullptr) return -392;
    zlib_filefunc64_def functions = file_functions(&s);
    // The path is passed on but not used, because the open callback ignores it; all bytes go to
    // the file object opened above.
    s.archive = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions);
    if (s.archive == nullptr) return -392;

    if (!open_entry(s, "/")) return -387;
    if (!close_entry(s)) return -386;
    if (!open_entry(s, "/sheet_metadata.json")) return -388;
    if (int32_t code = build_metadata(env, s); code != 0) return code;
    if (int32_t code = write_document(s, s.metadata.get(), -425, -382); code != 0) return code;
    if (!close_entry(s)) return -386;
    if (!open_entry(s, "/sheets/")) return -389;
    if (!close_entry(s)) return -384;
    if (!open_entry(s, "/sheets/0/")) return -390;
    if (!close_entry(s)) return -383;
    // Left open on success: zip takes one entry at a time, and this one stays current until finish
    // writes the document and closes it.
    if (!open_entry(s, "/sheets/0/sheet.json")) return -391;
    return build_sheet(env, s);
}

void fail_output(Environment *env, int32_t code, uint32_t phase) {
    report_module_error(env, kModuleErrorOutput, code, phase, 0);
    mark_output_incomplete(env);
}

// Row count and text lengths are known only now, so the counts go in before the document is
// serialised. An early return leaves the archive handle set, and the context's destructor then
// frees it.
int32_t finish(Mtw19WriterContext &s) {
    const auto rows = static_cast<json_int_t>(s.rows);
    for (const auto &c : s.columns) {
        if (!set(c->data_body, "CellCt", json_integer(rows))) return -410;
        // The presence of the key tells a text column from a numeric one; the type is not kept in
        // the column.
        if (json_object_get(c->data_body, "TextData") != nullptr) {
            if (!set(c->data_body, "CharCt", json_integer(c->longest))) return -411;
            if (!set(c->value, "CharCt", json_integer(c->longest))) return -412;
        }
    }
    json_t *sheet = s.sheet.get();
    if (!set(sheet, "MaxColumns_DEP", json_integer(s.columns_written))) return -409;
    if (!set(sheet, "MaxRows_DEP", json_integer(rows))) return -408;
    if (int32_t code = write_document(s, sheet, -424, -381); code != 0) return code;
    if (!close_entry(s)) return -380;
    const int closed = zipClose(s.archive, nullptr);
    // zipClose frees the handle even when it reports an error, so it is forgotten before the
    // result is examined; otherwise abandon would close it again.
    s.archive = nullptr;
    // Callers expect failures to be negative, so any other result that is not ZIP_OK becomes -1.
    if (closed != ZIP_OK) return closed < 0 ? closed : -1;
    // zipClose writes the central directory through the same callbacks, which hide failures from
    // it; only this test, after the close, catches a disk that filled up at the very end.
    if (s.file_failed) return -381;
    return 0;
}

}  // namespace

int32_t mtw19_open_output(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<Mtw19WriterContext>(t.output_state);
    s.env = env;
    // The worksheet is UTF-8 whatever encoding the caller asked for.
    t.forced_output_encoding = const_cast<char *>("utf-8");
    // The encoder opens before the archive; if it fails, the code is -281 and no output file is
    // touched.
    int32_t code = enc_open_output(env, ENC_FROM_MODULE) == 0 ? 0 : -281;
    if (code == 0) code = open_archive(env, s);
    if (code != 0) fail_output(env, code, kModuleErrorDictionary);
    return code;
}

// Appends one cell to the array of each selected variable. Any failure ends the loop, so some
// columns may then be one cell longer than others; rows is not raised and the output is marked
// incomplete.
int32_t mtw19_write_record(Environment *env) {
    TransferState &t = env->transfer;
    Mtw19WriterContext *s = context_of(env);
    int32_t code = 0;
    if (s == nullptr) code = -278;
    else if (s->rows >= g_row_limit) code = -398;
    // A record without a written column adds nothing to any array, so it must not count as a row
    // either.
    bool any = false;
    for (Variable *v = t.variables; v != nullptr && code == 0; v = v->next) {
        if (!v->selected) continue;
        auto *c = static_cast<Mtw19WriterColumn *>(v->module_data[1]);
        if (c == nullptr) continue;
        any = true;
        const unsigned char *slot = t.record_buffer + v->offset;
        json_t *cell = nullptr;
        if (v->type == kTypeString) {
            const auto *text = reinterpret_cast<const char *>(slot);
            // The slot's bytes bound the text (the record keeps a NUL behind every string).
            const size_t room = static_cast<size_t>(std::max(v->print_width, 0)) + 1;
            // With a print width of 8, room is 9: a full text ends at its NUL after 8 bytes, and
            // the search does not run past the slot.
            const size_t length = strnlen(text, room);
            // A text that is not UTF-8 is refused here: the record fails, no column falls short.
            cell = json_stringn(text, length);
            c->longest = std::max<uint32_t>(c->longest, static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX)));
        } else {
            double value = 0;
            // Every type other than a string is read as an 8-byte double. Copying the bytes avoids
            // any demand on the alignment of the slot.
            std::memcpy(&value, slot, 8);
            // jansson refuses to make a real of a NaN or an infinity, so without the substitution
            // such a value would fail the record.
            if (v->missing_now != 0 || !std::isfinite(value)) value = kMissingValue;
            cell = json_real(value);
        }
        // json_array_append_new takes over the cell even when it fails, so there is nothing to
        // release here.
        if (cell == nullptr || json_array_append_new(c->data, cell) != 0) code = -1;
    }
    if (code == 0) {
        if (any) ++s->rows;
        return 0;
    }
    fail_output(env, code, kModuleErrorData);
    // The specific code, such as -398 for too many rows, goes into the report; the caller only
    // sees -1.
    return -1;
}

int32_t mtw19_close_output(Environment *env) {
    TransferState &t = env->transfer;
    Mtw19WriterContext *s = context_of(env);
    if (s == nullptr) return -279;
    const int32_t code = finish(*s);
    // The variables outlive the state, so their column pointers are cleared before the reset
    // destroys the columns.
    for (Variable *v = t.variables; v != nullptr; v = v->next) v->module_data[1] = nullptr;
    if (code != 0) fail_output(env, code, kModuleErrorData);
    // Frees both documents and, if finish stopped early, the archive as well. It comes after the
    // failure has been reported.
    t.output_state.reset();
    return code;
}

void mtw19_set_row_limit_for_testing(uint64_t rows) { g_row_limit = rows != 0 ? rows : kMaxRows; }

}  // namespace kr
