// The HTML table writer. The table keeps the markup older spreadsheet importers expect: cells are
// opened with "<TD" and never closed, every row ends with "<BR></TD>" and has no closing tag, and
// a row's source line breaks onto a continuation line of five blanks once it holds more than 80
// characters. HTML readers (browsers, spreadsheets, pandas) close the cells themselves.
//
// Names and values are escaped ('&', '<', '>' and '"'), so that a text can neither break the
// markup nor reach a browser as script; the line-break count counts the escaped bytes. A META
// line names the output encoding, without which most readers take the bytes for Latin-1. The file
// is opened in text mode: its lines end with the platform's line end.
#include "formats/text/html_write.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/module_state.h"
#include "formats/text/delimited.h"
#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr int32_t kBreakAfter = 80;
constexpr char kContinuation[] = "\n     ";
constexpr char kRowStart[] = "<TR ALIGN=RIGHT> ";
constexpr char kRowEnd[] = "<BR></TD>\n";
constexpr size_t kDateTextMax = 100;

// The row being built (its room is kept from record to record), the characters on its current
// source line, and whether the opening tags went out.
struct HtmlWriterState : ModuleState {
    std::string row;
    int32_t count = 0;
    bool opened = false;
};

HtmlWriterState &state_of(Environment *env) {
    HtmlWriterState *s = state_as<HtmlWriterState>(env->transfer.output_state);
    return s != nullptr ? *s : make_state<HtmlWriterState>(env->transfer.output_state);
}

void put(HtmlWriterState &s, const char *text, size_t n) {
    s.row.append(text, n);
    s.count += static_cast<int32_t>(n);
}

void put(HtmlWriterState &s, const char *text) { put(s, text, std::strlen(text)); }

void put_escaped(HtmlWriterState &s, const char *text, size_t n) {
    const char *run = text;
    const char *end = text + n;
    for (const char *p = text; p < end; ++p) {
        const char *entity;
        switch (*p) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            default: continue;
        }
        put(s, run, static_cast<size_t>(p - run));
        put(s, entity);
        run = p + 1;
    }
    put(s, run, static_cast<size_t>(end - run));
}

// A new cell: first the continuation line once the source line holds more than 80 characters.
void open_cell(HtmlWriterState &s, const char *head) {
    if (s.count > kBreakAfter) {
        s.row.append(kContinuation);
        s.count = static_cast<int32_t>(sizeof kContinuation - 1);
    }
    put(s, head);
}

bool write_out(FileObject *f, const std::string &text) {
    fobj_write(f, text.data(), static_cast<int32_t>(text.size()));
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
}

// The encoding the texts are written in, as HTML names it: the output converter's target without
// its error-policy suffix, else the system's character set.
std::string charset_name(const Environment *env) {
    const char *name = env->transfer.output_encoders[0].to_name;
    if (name == nullptr || name[0] == '\0') name = enc_system_charset();
    std::string s = name != nullptr ? name : "UTF-8";
    if (const size_t cut = s.find("//"); cut != std::string::npos) s.resize(cut);
    for (char &c : s)
        if (c == '"' || c == '<' || c == '>' || c == '&') c = '_';
    return s.empty() ? std::string("UTF-8") : s;
}

void append_header_row(Environment *env, HtmlWriterState &s) {
    s.count = 0;
    put(s, kRowStart);
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        open_cell(s, "<TH");
        put(s, v->type == kTypeString ? " ALIGN=LEFT> " : "> ");
        put_escaped(s, v->name, v->name_length);
    }
    s.row.append(kRowEnd);
}

// The opening tags and, when names are written, the header row.
void append_opening(Environment *env, HtmlWriterState &s) {
    s.row.append("<HTML>\n");
    s.row.append("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=");
    s.row.append(charset_name(env));
    s.row.append("\">\n");
    s.row.append("<TABLE BORDER=4 CELLPADDING=5 CELLSPACING=1>\n");
    if (env->text_options.write_names) append_header_row(env, s);
    s.opened = true;
}

// A cell of v (number: its position in the list). A date without text (a year past 9999) leaves
// the cell empty, said once per variable.
void append_cell(Environment *env, HtmlWriterState &s, const Variable *v, int32_t number) {
    open_cell(s, "<TD");
    const unsigned char *slot = env->transfer.record_buffer + v->offset;
    if (v->missing_now != 0) {
        put(s, "> &nbsp; ");
        return;
    }
    if (v->type == kTypeString) {
        const char *text = reinterpret_cast<const char *>(slot);
        const size_t n = strnlen(text, v->storage_width);
        if (n == 0) {
            put(s, "> &nbsp;");
            return;
        }
        put(s, " ALIGN=LEFT> ");
        put_escaped(s, text, n);
        return;
    }
    double value;
    std::memcpy(&value, slot, sizeof value);
    if (v->type >= kTypeDate && v->type <= kTypeDateTime) {
        static constexpr int kKinds[] = {kDateKindDate, kDateKindDuration, kDateKindDateTime};
        const int kind = v->type - 6;
        char text[kDateTextMax + 1];
        int n = date_format_output(env, &value, txt_output_date_pattern(env, kind), env_date_names(env),
                                   kKinds[kind - 1], text, kDateTextMax, &env->transfer.output_encoders[0]);
        if (n < 0 && std::isfinite(value)) [[unlikely]]
            txt_warn_unwritten_date(env, v, number, env->transfer.records_read, "empty cells");
        n = n < 0 ? 0 : n > static_cast<int>(kDateTextMax) ? static_cast<int>(kDateTextMax) : n;
        put(s, "> ");
        put_escaped(s, text, static_cast<size_t>(n));
        put(s, " ");
        return;
    }
    char text[kNumberTextSize];
    const int n = std::isfinite(value) ? format_double(text, value) : 0;
    put(s, "> ");
    put(s, text, static_cast<size_t>(n));
}

}  // namespace

int html_write_header_row(Environment *env) {
    HtmlWriterState &s = state_of(env);
    s.row.clear();
    append_header_row(env, s);
    FileObject *f = env->transfer.output_file;
    return f != nullptr && write_out(f, s.row) ? 0 : 1;
}

int32_t html_write_record(Environment *env) {
    FileObject *f = env->transfer.output_file;
    if (f == nullptr) return -1;
    HtmlWriterState &s = state_of(env);
    s.row.clear();
    if (!s.opened) append_opening(env, s);
    s.count = 0;
    put(s, kRowStart);
    int32_t number = 0;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++number)
        if (v->selected) append_cell(env, s, v, number);
    s.row.append(kRowEnd);
    return write_out(f, s.row) ? 0 : -1;
}

int32_t html_close(Environment *env) {
    FileObject *f = env->transfer.output_file;
    if (f == nullptr) return 1;
    HtmlWriterState &s = state_of(env);
    s.row.clear();
    // A table without records still gets its opening and its names, so that it is a table.
    if (!s.opened && (f->error_bits & kFileIncompleteOutput) == 0) append_opening(env, s);
    s.row.append("</TABLE>\n</HTML>\n");
    return write_out(f, s.row) ? 0 : 1;
}

}  // namespace kr
