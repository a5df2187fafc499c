// The SPSS, Stata and SAS program writers, fixed text with all three programs, the extra programs
// of the mask and the Proc Format text, over random dictionaries and values: up to 12 variables
// of every type with hostile names, labels (quotes, line ends, backticks, macro text, comment
// ends, invalid UTF-8), value labels and user-missing values, and records with missing codes.
// Either the transfer succeeds and each program ends with its last line and holds no control
// character but its line ends (a SAS program also no macro text outside its literals and
// comments, and no literal or comment left open), or it fails and leaves none of its files.
// Never a crash, a hang or a write outside a buffer.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/sas_library/sas_proc_format.h"
#include "formats/text/programs/program_writer.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"

namespace {

struct Input : kr::fuzz::ByteReader {
    std::string text(size_t most) { return copy(byte() % (most + 1), ' '); }
};

struct Column {
    uint16_t type;
    int32_t width;
};

Input *g_input = nullptr;
std::vector<Column> g_columns;
int g_rows = 0;

// One record from the bytes: per variable a missing code byte, then a number or a text.
int32_t read_record(kr::Environment *env) {
    Input &in = *g_input;
    if (g_rows-- <= 0 || in.at >= in.size) return -1;
    size_t i = 0;
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++i) {
        // Variables left out of the transfer have no room in the record.
        if (!v->selected || v->storage_width == 0) continue;
        const uint8_t code = in.byte();
        v->missing_now = code < 200 ? 0 : static_cast<uint16_t>(code - 200);
        unsigned char *slot = env->transfer.record_buffer + v->offset;
        if (v->type == kr::kTypeString) {
            const std::string s = in.text(static_cast<size_t>(std::max(g_columns[i].width, 0)));
            const size_t n = std::min(s.size(), static_cast<size_t>(v->storage_width) - 1);
            std::memcpy(slot, s.data(), n);
            slot[n] = 0;
        } else {
            double d;
            const uint8_t kind = in.byte();
            if (kind & 1) {
                d = static_cast<int8_t>(in.byte());
            } else {
                uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(in.byte()) << (8 * k);
                std::memcpy(&d, &bits, 8);
            }
            if (v->type >= kr::kTypeDate) d = 21916 + static_cast<int8_t>(kind) + (kind & 0x80 ? 0.25 : 0);
            std::memcpy(slot, &d, 8);
        }
    }
    return 0;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Tabs only in SAS programs, which separate further extended attributes with them.
void check_program(const std::string &text, const char *last_line, bool tabs = false) {
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && !(tabs && c == '\t')) || c == 0x7F)
            std::abort();
    const size_t at = text.rfind(last_line);
    if (at == std::string::npos || text.find('\n', at) + 1 != text.size()) std::abort();
}

// SAS text: outside single-quoted literals and comments the only macro text is the program's
// own "%LET dataset" and "&dataset"; no literal or comment stays open.
void check_sas_text(const std::string &text) {
    enum { code, literal, comment } state = code;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (state) {
            case code:
                if (c == '\'') {
                    state = literal;
                } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                    state = comment;
                    ++i;
                } else if (c == '"' || (c == '%' && text.compare(i, 13, "%LET dataset ") != 0) ||
                           (c == '&' && text.compare(i, 8, "&dataset") != 0)) {
                    std::abort();
                }
                break;
            case literal:
                if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
                else if (c == '\'') state = code;
                else if (c == '\r' || c == '\n') std::abort();
                break;
            case comment:
                if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
                    state = code;
                    ++i;
                }
                break;
        }
    }
    if (state != code) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const kr::fuzz::ScratchFolder scratch("fuzz_program_write");
    const std::string &dir = scratch.path();
    Input in{{data, size}};
    g_input = &in;
    const int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = in.byte();
    // The writer: 41 Stata, 39 SPSS, 40 SAS, 47 fixed text with all three programs.
    static constexpr int kIds[] = {41, 39, 40, 47};
    const int kind = (control & 1) | ((control >> 6) & 2);
    const int id = kIds[kind];
    const uint8_t more = in.byte();
    KR_SetOption(handle, kr::kOptExtraPrograms, more & 7, nullptr);
    KR_SetOption(handle, kr::kOptCodeComment, (more & 8) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptPreserveLabelSets, (more & 16) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptNumericNames, (more & 32) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptFullWidthLabelValues, (more & 64) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptUserMissing, (control >> 1) % 3, nullptr);
    KR_SetOption(handle, kr::kOptProgPreserveWidths, (control & 8) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptLineEnd, (control & 16) ? 2 : 0, nullptr);
    KR_SetOption(handle, kr::kOptMapUserMissing, (control & 32) ? 1 : 0, nullptr);
    if (control & 64) KR_SetOldVersion(handle, 1);

    kr::mem_general_arena_create(env);
    const int n = 1 + in.byte() % 12;
    kr::var_list_alloc(env, n);
    g_columns.clear();
    int index = 0;
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        const uint8_t type_byte = in.byte();
        v->type = static_cast<uint16_t>(1 + type_byte % 9);
        v->type_class = kr::var_type_class_of(v->type);
        v->print_width = v->type == kr::kTypeString ? 1 + in.byte() * ((type_byte & 0x80) ? 12 : 1) : 1 + in.byte() % 24;
        v->decimals = in.byte() % 20;
        v->output_decimals = in.byte() % 20;
        v->selected = (type_byte & 0x40) ? 0 : 1;
        const std::string name = in.text(40);
        kr::var_set_name(env, v, name.empty() ? ("v" + std::to_string(index)).c_str() : name.c_str());
        const uint8_t extras = in.byte();
        if (extras & 1) {
            const std::string label = in.text(255);
            v->label = kr::mem_strdup(env, label.c_str());
            v->label_length = static_cast<uint32_t>(label.size());
        }
        if (extras & 2) {
            const int count = 1 + in.byte() % 6;
            v->labels = static_cast<kr::ValueLabel *>(kr::mem_alloc(env, sizeof(kr::ValueLabel) * count, 1, 0));
            int coded = 0;
            for (int k = 0; k < count; ++k) {
                kr::ValueLabel &l = v->labels[k];
                if (v->type == kr::kTypeString) {
                    const std::string value = in.text(8);
                    l.value_text = kr::mem_strdup(env, value.c_str());
                    l.value_length = static_cast<int32_t>(value.size());
                } else {
                    l.value = static_cast<int8_t>(in.byte()) * ((extras & 64) ? 1e9 : 1) + ((extras & 128) ? 0.5 : 0);
                }
                const std::string text = in.text(80);
                l.label = kr::mem_strdup(env, text.c_str());
                l.label_length = static_cast<int32_t>(text.size());
                if (k == count - 1 && (extras & 4) && v->type != kr::kTypeString) l.missing_code = 2 + in.byte() % 28, ++coded;
            }
            v->label_count = static_cast<uint16_t>(count - coded);
            v->missing_label_count = static_cast<uint32_t>(coded);
            t.value_labels_present = 1;
        }
        if (extras & 8) {
            for (int k = 0; k < kr::kMissingSlots; ++k) {
                const uint8_t kind = in.byte() % 5;
                if (kind == 0) break;
                v->missing_kind[k] = kind;
                uint64_t bits = 0;
                for (int b = 0; b < 8; ++b) bits |= static_cast<uint64_t>(in.byte()) << (8 * b);
                if (v->type != kr::kTypeString) bits = static_cast<uint64_t>(static_cast<int8_t>(bits));
                if (v->type != kr::kTypeString) {
                    double d = static_cast<double>(static_cast<int64_t>(bits));
                    std::memcpy(&v->missing_value[k], &d, 8);
                } else {
                    std::memcpy(&v->missing_value[k], &bits, 8);
                }
            }
        }
        g_columns.push_back({v->type, v->print_width});
    }
    t.input_format_id = 50;
    t.input_open = 1;
    t.dictionary_read = 1;
    t.dict_variable_count = n;
    t.read_record = read_record;
    g_rows = in.byte() % 16;
    std::strcpy(t.input_path, "fuzz.input");

    // The Proc Format text of the same dictionary, in both of its forms.
    if (t.value_labels_present) {
        t.output_format_id = (more & 128) ? 40 : 38;
        std::snprintf(t.output_path, sizeof t.output_path, "%s/out.sas7bdat", dir.c_str());
        kr::ProgramText text;
        text.line_end = "\n";
        try {
            kr::sas_write_proc_format_text(env, text, (more & 128) ? 5 : 3);
            check_program(text.text + "\n", "\n", true);
            check_sas_text(text.text);
        } catch (...) {
            // A fatal error (a format name that cannot be made) is an answer, not a fault.
        }
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->user_format_name = nullptr;
        t.output_format_id = 0;
    }

    static constexpr const char *kExtension[] = {".do", ".sps", ".sas", ".fix"};
    const std::string program = dir + "/out" + kExtension[kind];
    const std::string files[] = {dir + "/out.do",  dir + "/out.sps", dir + "/out.sas",
                                 dir + "/out.fix", dir + "/out.dat", dir + "/out.dct"};
    for (const std::string &f : files) ::unlink(f.c_str());
    const int opened = KR_OpenOutFile(handle, id, program.c_str());
    if (opened == 0) {
        const int written = KR_TransferAllRecords(handle);
        const int closed = KR_CloseFiles(handle);
        if (written >= 0 && closed == 0) {
            // By kind: Stata, SPSS, SAS; the mask's bits are 1 SAS, 2 SPSS, 4 Stata.
            bool wanted[3];
            for (int k = 0; k < 3; ++k) wanted[k] = id == 47 || k == kind || (more & (4 >> k)) != 0;
            if (id != 47 && !exists(files[4])) std::abort();
            if (wanted[0] && (!exists(files[0]) || !exists(files[5]))) std::abort();
            if (wanted[0]) check_program(kr::fuzz::file_text(files[0]), "save \"`dta_name'\", replace");
            if (wanted[1]) check_program(kr::fuzz::file_text(files[1]), "SAVE OUTFILE=");
            if (wanted[2]) {
                const std::string sas = kr::fuzz::file_text(files[2]);
                check_program(sas, "RUN ;", true);
                check_sas_text(sas);
            }
        } else {
            for (const std::string &f : files)
                if (exists(f)) std::abort();  // a failed transfer left a file
        }
    } else {
        const std::string why = KR_GetErrorMsg(handle);
        KR_CloseFiles(handle);
        for (const std::string &f : files)
            if (exists(f)) {
                if (std::getenv("FUZZ_EXPLAIN") != nullptr) std::fprintf(stderr, "%s left (%d): %s\n", f.c_str(), opened, why.c_str());
                std::abort();
            }
    }
    KR_CloseEnvironment(handle);
    return 0;
}
