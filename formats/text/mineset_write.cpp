// The Mineset writer: the schema goes into the core's output file (opened in text mode) at open,
// together with the history section Mineset keeps to drill through to the data; the output then
// moves to the data file beside it, which takes one TAB-separated line per record, ended by CR LF.
// The schema stays registered beside the data, so that a failed transfer leaves neither behind.
//
// Texts are not quoted: a double quote or an apostrophe is written as it stands. TAB and line ends
// inside a text would split its field or its line: they are written as the two characters "\t"
// and "\n" (LF, CR LF and a CR alone, which readers also take for a line end), a backslash as
// "\\", so that a text holding the characters \t comes back as it was, and a text that is "?"
// alone, which would read as a missing value, as "\?". The output date patterns the writer sets
// go back when it closes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/module_state.h"
#include "core/output.h"
#include "formats/text/delimited.h"
#include "formats/text/mineset.h"
#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr int32_t kDataBuffer = 8192;
constexpr char kDateTimePattern[] = "%Y-%0m-%0dT%0H:%0M:%0S";
constexpr char kTimePattern[] = "%0H:%0M:%0S";

struct MinesetWriterState : ModuleState {
    std::string line;
    bool saved = false;
    bool had[3] = {};
    std::string patterns[3];  // the output patterns of dates, times and datetimes before
};

std::string base_name(const char *path) {
    std::string s = path;
    const size_t slash = s.find_last_of("/\\");
    if (slash != std::string::npos) s.erase(0, slash + 1);
    const size_t dot = s.find_last_of('.');
    if (dot != std::string::npos && dot > 0) s.resize(dot);
    return s;
}

const char *type_word(const Variable *v) {
    switch (v->type) {
        case kTypeByte:
        case kTypeInt:
        case kTypeLong: return "int";
        case kTypeFloat:
        case kTypeDouble: return "double";
        case kTypeDate:
        case kTypeDateTime: return "date";
        default: return "string";
    }
}

void append_text(std::string &out, const char *text, size_t n) {
    if (n == 1 && text[0] == '?') {
        out.append("\\?");
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            // CR LF is one line end; a CR alone is one too for every reader of the data.
            out.append("\\n");
            if (i + 1 < n && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
}

bool write_out(FileObject *f, const std::string &text) {
    fobj_write(f, text.data(), static_cast<int32_t>(text.size()));
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
}

void set_output_pattern(Environment *env, int index, const char *pattern) {
    date_set_setting(env, kDateOutputPattern, index, pattern, pattern != nullptr ? static_cast<int>(std::strlen(pattern)) : 0);
}

}  // namespace

void mineset_output_name(char *path, size_t size) {
    if (path == nullptr || size == 0) return;
    const char *slash = std::strrchr(path, '/');
    if (const char *back = std::strrchr(path, '\\'); back != nullptr && (slash == nullptr || back > slash)) slash = back;
    const char *name = slash != nullptr ? slash + 1 : path;
    const char *dot = std::strrchr(name, '.');
    if (dot != nullptr && dot > name) return;
    const size_t n = std::strlen(path);
    std::snprintf(path + n, size > n ? size - n : 0, ".schema");
}

std::string mineset_output_data_path(const Environment *env) {
    std::string path = env->transfer.output_path;
    const size_t slash = path.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > base) path.resize(dot);
    return path + ".data";
}

int32_t mineset_open_output(Environment *env) {
    TransferState &t = env->transfer;
    if (make_output_names_for_writer(env, 255, "VA-Za-z", "_A-Za-z0-9", "_A-Za-z0-9", 0) != 0) return -1;
    MinesetWriterState &s = make_state<MinesetWriterState>(t.output_state);
    const std::string base = base_name(t.output_path);

    std::string &out = s.line;
    out = "input   {\n\tfile \"" + base + ".data\";\n\n";
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        out.append("\t").append(type_word(v)).append(" `").append(v->name, v->name_length).append("`;\n");
    }
    out.append("\t}\n");
    out.append("#\n# history section, to permit drill-through\n#\n");
    out.append("history {\n\tpreferences {\n\t\tdont_include_nulls, use_binary_files\n\t}\n");
    out.append("\tdatafile {\n\t\tlocalserver\n\t\t\"" + base + ".schema\"\n\t}");
    out.append("\t\n\ttransformations {\n\t} \n}\n");
    out.append("# end of history section\n");
    const bool written = write_out(t.output_file, out);
    out.clear();
    const int32_t closed = fobj_close(t.output_file);
    t.output_file = nullptr;
    const std::string schema = t.output_path;
    if (!written || closed != 0) {
        // The core deletes what lies at the output path once the transfer fails.
        raise_fatal_errorf(env, "Error:\tThe Mineset schema %s could not be written.", schema.c_str());
    }

    const std::string data = mineset_output_data_path(env);
    std::snprintf(t.output_path, sizeof t.output_path, "%s", data.c_str());
    register_side_file(env, schema.c_str());
    t.output_file = fobj_open(env, data.c_str(), "wb", kDataBuffer);
    if (t.output_file == nullptr) raise_fatal_errorf(env, "Cannot open output file: %s", data.c_str());

    for (int i = 0; i < 3; ++i) {
        const char *p = env->date_patterns[kOutputPatternSlot + i];
        s.had[i] = p != nullptr;
        s.patterns[i] = p != nullptr ? p : "";
    }
    s.saved = true;
    set_output_pattern(env, 0, kDateTimePattern);
    set_output_pattern(env, 1, kTimePattern);
    set_output_pattern(env, 2, kDateTimePattern);
    return 0;
}

int32_t mineset_write_record(Environment *env) {
    TransferState &t = env->transfer;
    MinesetWriterState *s = state_as<MinesetWriterState>(t.output_state);
    FileObject *f = t.output_file;
    if (s == nullptr || f == nullptr) return -1;
    std::string &out = s->line;
    out.clear();
    bool first = true;
    int32_t number = -1;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        if (!v->selected) continue;
        if (!first) out.push_back('\t');
        first = false;
        const unsigned char *slot = t.record_buffer + v->offset;
        if (v->missing_now != 0) {
            out.push_back('?');
            continue;
        }
        if (v->type == kTypeString) {
            const char *text = reinterpret_cast<const char *>(slot);
            append_text(out, text, strnlen(text, v->storage_width));
            continue;
        }
        double value;
        std::memcpy(&value, slot, sizeof value);
        if (v->type >= kTypeDate && v->type <= kTypeDateTime) {
            static constexpr int kKinds[] = {kDateKindDate, kDateKindDuration, kDateKindDateTime};
            const int kind = v->type - 6;
            char text[128];
            const int n = date_format_output(env, &value, txt_output_date_pattern(env, kind), env_date_names(env),
                                             kKinds[kind - 1], text, sizeof text - 1, &t.output_encoders[0]);
            if (n > 0) {
                out.append(text, static_cast<size_t>(n < static_cast<int>(sizeof text) ? n : sizeof text - 1));
                continue;
            }
            // No text (a year past 9999): the field reads back as missing, said once per variable.
            if (n < 0 && std::isfinite(value)) [[unlikely]]
                txt_warn_unwritten_date(env, v, number, t.records_read, "missing values (\"?\")");
            out.push_back('?');
            continue;
        }
        if (!std::isfinite(value)) {
            out.push_back('?');
            continue;
        }
        char text[kNumberTextSize];
        out.append(text, static_cast<size_t>(format_double(text, value)));
    }
    out.append("\r\n");
    return write_out(f, out) ? 0 : -1;
}

int32_t mineset_close_output(Environment *env) {
    MinesetWriterState *s = state_as<MinesetWriterState>(env->transfer.output_state);
    if (s == nullptr || !s->saved) return 0;
    for (int i = 0; i < 3; ++i) set_output_pattern(env, i, s->had[i] ? s->patterns[i].c_str() : nullptr);
    s->saved = false;
    return 0;
}

}  // namespace kr
