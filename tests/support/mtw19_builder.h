// Builds Minitab 19 worksheets (.mwx) and projects (.mpx) for tests: the JSON documents from a
// readable description, data streams of doubles and UTF-16 texts, and zip archives with stored
// or deflated entries (minizip over memory). Documents can be changed by a key path afterwards,
// so that a test removes or replaces one key of an otherwise valid file.
#pragma once

#include <jansson.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

// Turns column and sheet descriptions into JSON text and packs that text into a zip archive in
// memory. Mtw19Column::json() feeds Mtw19Sheet::document(), which build_mwx() pairs with the
// metadata and hands to build_mtw19_zip(); for a project, the caller puts the entries together
// from project_metadata() and the documents. Names and comments are escaped on the way, but a
// column's data and time_format are pasted in as raw JSON and must be valid there unless a test
// wants a broken document. json_change() works on the finished text.
inline std::string json_quote(const std::string &s) {
    json_t *j = json_stringn(s.data(), s.size());
    // Without JSON_ENCODE_ANY jansson dumps only arrays and objects, not a bare string. Text that
    // isn't valid UTF-8 gives no value and no dump, and ends as the empty JSON string.
    char *text = json_dumps(j, JSON_ENCODE_ANY);
    std::string out = text != nullptr ? text : "\"\"";
    std::free(text);
    json_decref(j);
    return out;
}

// The counts, the flags and the class are independent fields that nothing checks against each
// other, so a test can take a column from a factory and make one of them contradict the data.
struct Mtw19Column {
    std::string name;
    std::string desc;
    int class_id = 17;        // 17 numeric, 18 text, 19 date and time; 0: no "Value" at all
    uint32_t cells = 0;
    uint32_t col_ct = 1;
    uint32_t char_ct = 0;
    std::string data = "[]";  // the JSON of "NumericData" / "TextData": an array or a reference
    bool has_numbers = true;
    bool has_texts = false;
    std::string time_format = "[46314155,0,3801088]";  // TimeFmt14_DEP of class 19

    static Mtw19Column numeric(const std::string &name, const std::string &values, uint32_t cells) {
        Mtw19Column c;
        c.name = name;
        c.data = values;
        c.cells = cells;
        return c;
    }
    // The caller gives chars; it isn't measured from the values, and json() writes it both in the
    // format and in the data body.
    static Mtw19Column text(const std::string &name, const std::string &values, uint32_t cells, uint32_t chars) {
        Mtw19Column c;
        c.name = name;
        c.class_id = 18;
        c.data = values;
        c.cells = cells;
        c.char_ct = chars;
        c.has_numbers = false;
        c.has_texts = true;
        return c;
    }
    static Mtw19Column time(const std::string &name, const std::string &values, uint32_t cells,
                            const std::string &format) {
        // Starting from numeric() keeps has_numbers set and the values under "NumericData"; only
        // the class and the format differ.
        Mtw19Column c = numeric(name, values, cells);
        c.class_id = 19;
        c.time_format = format;
        return c;
    }

    std::string json(int var_id) const {
        std::string value;
        // Class 0 leaves value empty, which makes "Format" an empty object below. Any class other
        // than 0, 17 and 18 takes the time format branch.
        if (class_id == 17)
            value = R"({"ClassId":17,"Subtype":0,"NumDecPlaces":2})";
        else if (class_id == 18)
            value = R"({"ClassId":18,"CharCt":)" + std::to_string(char_ct) + "}";
        else if (class_id != 0)
            value = R"({"ClassId":)" + std::to_string(class_id) + R"(,"TimeFmt14_DEP":)" + time_format + "}";
        std::string out = R"({"VarId":{"VarId":)" + std::to_string(var_id) + R"(},"Id":"c)" + std::to_string(var_id) +
                          R"(","WorksheetVarBody":{"Name":)" + json_quote(name) + R"(,"Desc":)" + json_quote(desc) +
                          R"(,"Format":)" + (value.empty() ? std::string("{}") : R"({"Value":)" + value + "}") +
                          R"(,"VarData":{"VarDataBody":{"CellCt":)" + std::to_string(cells) +
                          R"(,"ColCt":)" + std::to_string(col_ct) + R"(,"CharCt":)" + std::to_string(char_ct) +
                          R"(,"HasNumericData":)" + (has_numbers ? "true" : "false") +
                          R"(,"HasTextData":)" + (has_texts ? "true" : "false") + ",";
        // The class alone picks the key, whatever has_numbers and has_texts say. The four braces
        // close VarDataBody, VarData, WorksheetVarBody and the column.
        out += std::string(class_id == 18 ? R"("TextData":)" : R"("NumericData":)") + data + "}}}}";
        return out;
    }
};

// The uri has neither a leading slash nor an extension: the metadata gives it as it stands, and
// build_mwx() stores the document as "/sheets/0/sheet.json" for the default.
struct Mtw19Sheet {
    std::string name = "Sheet1";
    std::string uri = "sheets/0/sheet";
    std::string id = "ws-0";
    std::string creator, date, comment;
    uint32_t rows = 3;
    uint32_t visible = 0;  // 0: the number of columns
    std::vector<Mtw19Column> columns;

    std::string document() const {
        std::string cols;
        // Ids follow the position and start at 1, so the first column gets "c1" and reordering the
        // vector renumbers the columns.
        for (size_t i = 0; i < columns.size(); ++i) cols += (i ? "," : "") + columns[i].json(static_cast<int>(i) + 1);
        return R"({"Creator":)" + json_quote(creator) + R"(,"Date":)" + json_quote(date) + R"(,"Comment":)" +
               json_quote(comment) + R"(,"MaxColumns_DEP":)" +
               std::to_string(visible != 0 ? visible : columns.size()) + R"(,"MaxRows_DEP":)" + std::to_string(rows) +
               R"(,"Data":{"Name":)" + json_quote(name) + R"(,"WorksheetId_DEP":)" + json_quote(id) +
               R"(,"Columns":[)" + cols + "]}}";
    }
};

// Creator, date and comments are parameters and not taken from the sheet, so the metadata and the
// document can disagree.
inline std::string worksheet_metadata(const Mtw19Sheet &s, const std::string &creator = "Minitab",
                                      const std::string &date = "", const std::string &comments = "") {
    return R"({"Version":19.2,"Worksheet":{"Name":)" + json_quote(s.name) + R"(,"Uri":)" + json_quote(s.uri) +
           R"(,"Creator":)" + json_quote(creator) + R"(,"Date":)" + json_quote(date) + R"(,"Comments":)" +
           json_quote(comments) + "}}";
}

// Each item's "Id" is the same sheet.id that document() writes as "WorksheetId_DEP", which lets a
// reader match the two.
inline std::string project_metadata(const std::vector<Mtw19Sheet> &sheets, const std::string &creator = "Minitab",
                                     const std::string &date = "", const std::string &comments = "") {
    std::string items;
    for (size_t i = 0; i < sheets.size(); ++i)
        items += std::string(i ? "," : "") + R"({"Name":)" + json_quote(sheets[i].name) + R"(,"Uri":)" +
                 json_quote(sheets[i].uri) + R"(,"Id":)" + json_quote(sheets[i].id) + "}";
    return R"({"Version":19.2,"Creator":)" + json_quote(creator) + R"(,"Date":)" + json_quote(date) +
           R"(,"Comments":)" + json_quote(comments) + R"(,"Worksheets":{"Items":[)" + items + "]}}";
}

// Data streams: doubles little-endian; texts after a byte-order mark, each ended by a NUL unit.
inline std::string double_stream(const std::vector<double> &values) {
    std::string out;
    for (double d : values) {
        unsigned char b[8];
        std::memcpy(b, &d, 8);
        out.append(reinterpret_cast<const char *>(b), 8);
    }
    return out;
}
// The text "A" becomes FF FE 41 00 00 00, or FE FF 00 41 00 00 in big-endian order. An empty text
// is just its NUL unit, so it still counts as a value.
inline std::string utf16_stream(const std::vector<std::u16string> &values, bool big_endian) {
    std::string out = big_endian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    auto unit = [&](char16_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    };
    for (const std::u16string &v : values) {
        for (char16_t u : v) unit(u);
        unit(0);
    }
    return out;
}

// Replaces (or with value null removes) the key a '/'-separated path names; array elements by
// their index. The document is written back compact, keys in their order.
inline std::string json_change(const std::string &document, const std::string &path, const char *value) {
    json_error_t error;
    json_t *root = json_loadb(document.data(), document.size(), 0, &error);
    // Text that doesn't parse as JSON comes back unchanged.
    if (root == nullptr) return document;
    json_t *at = root;
    std::string rest = path, key;
    // Stops at the parent of the named item, because jansson removes and replaces through the
    // container. For "Data/Columns/0/Id", at ends on the first column and key is "Id". The steps
    // are borrowed references, so root is the only one released. A step into an array must be a
    // number, or std::stoul throws.
    for (;;) {
        const size_t slash = rest.find('/');
        key = rest.substr(0, slash);
        if (slash == std::string::npos) break;
        rest.erase(0, slash + 1);
        at = json_is_array(at) ? json_array_get(at, std::stoul(key)) : json_object_get(at, key.c_str());
    }
    // Removing an array element moves the later ones down by one index, which matters when changes
    // are chained.
    if (value == nullptr) {
        if (json_is_array(at)) json_array_remove(at, std::stoul(key));
        else json_object_del(at, key.c_str());
    } else {
        // JSON_DECODE_ANY admits bare values such as 3 or "x". The text "null" stores a JSON null,
        // unlike a null pointer, which removes the key. The set call takes over v; an object gains
        // a key it lacked, but an array index must already exist.
        json_t *v = json_loads(value, JSON_DECODE_ANY, &error);
        if (json_is_array(at)) json_array_set_new(at, std::stoul(key), v);
        else json_object_set_new(at, key.c_str(), v);
    }
    char *text = json_dumps(root, JSON_COMPACT | JSON_PRESERVE_ORDER);
    std::string out = text;
    std::free(text);
    json_decref(root);
    return out;
}

struct Mtw19Entry {
    std::string name;
    std::string data;
    bool deflate = true;
};

// A zip archive of the entries, in their order, written by minizip into memory.
inline std::vector<uint8_t> build_mtw19_zip(const std::vector<Mtw19Entry> &entries) {
    // The write position is kept apart from the size because minizip seeks back to complete an
    // entry's local header once its data is written.
    struct Sink {
        std::vector<uint8_t> bytes;
        uint64_t at = 0;
    } sink;
    zlib_filefunc64_def f{};
    // The sink itself serves as the stream handle; it must not be null, which minizip takes as a
    // failed open. The file name is ignored.
    f.zopen64_file = [](voidpf opaque, const void *, int) -> voidpf { return opaque; };
    f.zread_file = [](voidpf, voidpf, void *, uLong) -> uLong { return 0; };
    f.zwrite_file = [](voidpf opaque, voidpf, const void *buffer, uLong size) -> uLong {
        auto *s = static_cast<Sink *>(opaque);
        // Grows only when a write passes the end. Writing 4 bytes at 14 into 1000 replaces those
        // four and leaves the size at 1000.
        if (s->bytes.size() < s->at + size) s->bytes.resize(s->at + size);
        std::memcpy(s->bytes.data() + s->at, buffer, size);
        s->at += size;
        return size;
    };
    f.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T { return static_cast<Sink *>(opaque)->at; };
    f.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
        auto *s = static_cast<Sink *>(opaque);
        const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->at : s->bytes.size();
        s->at = base + offset;
        return 0;
    };
    f.zclose_file = [](voidpf, voidpf) -> int { return 0; };
    f.zerror_file = [](voidpf, voidpf) -> int { return 0; };
    f.opaque = &sink;
    zipFile zip = zipOpen2_64("memory.zip", APPEND_STATUS_CREATE, nullptr, &f);
    for (const Mtw19Entry &e : entries) {
        // The zeroed info carries no clock time, so the same entries give the same archive.
        zip_fileinfo info{};
        // Method 0 stores the data as it is. The negative window size asks for raw deflate without
        // a zlib header, as zip entries require.
        zipOpenNewFileInZip3_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.deflate ? Z_DEFLATED : 0,
                                e.deflate ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, 0);
        if (!e.data.empty()) zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size()));
        zipCloseFileInZip(zip);
    }
    // Writes the central directory into the sink, so the bytes form a complete archive only after
    // this call.
    zipClose(zip, nullptr);
    return sink.bytes;
}

// A worksheet file: its metadata, its document and the streams given.
inline std::vector<uint8_t> build_mwx(const Mtw19Sheet &sheet, const std::vector<Mtw19Entry> &streams = {},
                                      bool deflate = true) {
    // The deflate argument governs these two JSON entries; the streams keep their own setting and
    // follow in the order given.
    std::vector<Mtw19Entry> entries = {{"/sheet_metadata.json", worksheet_metadata(sheet), deflate},
                                       {"/" + sheet.uri + ".json", sheet.document(), deflate}};
    entries.insert(entries.end(), streams.begin(), streams.end());
    return build_mtw19_zip(entries);
}

}  // namespace kr::test
