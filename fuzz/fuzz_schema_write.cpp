// The schema writers over random dictionaries: up to 10 variables of every type whose names,
// labels, value labels (shared sets, missing-code labels), user-missing values and attributes
// come from the bytes, with every ASCII character the schema language gives a meaning to (quotes,
// brackets, "//", '\', '~', line ends). A schema that was written must read back through the
// schema reader with the same variables (names and kinds, in order); a failed transfer leaves no
// file. The Mplus and BayesiaLab writers take the same dictionaries and must not crash.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"

namespace {

struct Input : kr::fuzz::ByteReader {
    // ASCII text: the characters that matter to the schema language, none that an encoder refuses.
    std::string text(size_t most) {
        // One byte gives the length, so a string never exceeds 255 characters however large most
        // is. With most 0 the result is empty, yet the length byte is still consumed.
        std::string s = copy(byte() % (most + 1), ' ');
        for (char &c : s) {
            // The mask has to come before the test for NUL, because it can produce one: 0xC1
            // becomes 'A', but 0x80 becomes 0 and then a blank. With no NUL inside, size() agrees
            // with the length of the C string, which the label lengths stored below rely on.
            c = static_cast<char>(c & 0x7F);
            if (c == '\0') c = ' ';
        }
        return s;
    }
};

// The record callback receives only the environment, so the byte source and the rows left reach it
// through these two globals. The pointer refers to a local of the entry function and is valid only
// during that call.
Input *g_input = nullptr;
int g_rows = 0;

// Stands in for a format's record reader: fills the record buffer from the bytes the dictionary
// left over and returns 0, or -1 once the rows are used up. Skipped variables consume no input.
int32_t read_record(kr::Environment *env) {
    Input &in = *g_input;
    if (g_rows-- <= 0) return -1;
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->storage_width == 0) continue;
        const uint8_t code = in.byte();
        // Codes up to 220 mean a value is present, 221 to 255 give the missing codes 1 to 35; 225,
        // for example, gives 5. The slot is filled in either case.
        v->missing_now = code < 220 ? 0 : static_cast<uint16_t>(code - 220);
        unsigned char *slot = env->transfer.record_buffer + v->offset;
        if (v->type == kr::kTypeString) {
            // The clamp keeps a negative print width from turning into a huge size_t.
            const std::string s = in.text(static_cast<size_t>(std::max(v->print_width, 0)));
            // One byte of the slot is kept for the closing NUL. The subtraction cannot wrap, since
            // variables of storage width 0 were skipped above.
            const size_t n = std::min(s.size(), static_cast<size_t>(v->storage_width) - 1);
            std::memcpy(slot, s.data(), n);
            slot[n] = 0;
        } else {
            // Every type but string goes into the record as an eight-byte double. The byte is read
            // as signed, so 0xFF gives -1; for the types from kTypeDate on that becomes 21915, or
            // 21915.25 when the code is odd.
            double d = static_cast<int8_t>(in.byte());
            if (v->type >= kr::kTypeDate) d = 21916 + d + (code & 1 ? 0.25 : 0);
            std::memcpy(slot, &d, 8);
        }
    }
    return 0;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

long long file_size(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Numeric types up to kTypeDouble count as one kind, so a number that reads back with a different
// numeric type still matches. Later types must come back exactly.
int kind_of(int type) { return type == kr::kTypeString ? 1 : type <= kr::kTypeDouble ? 2 : type; }

struct Written {
    std::string name;
    int kind;
};

// The schema read back: the same variables, or abort. With label columns the delimited schema
// declares them behind the variables.
void read_back(int id, const std::string &path, const std::vector<Written> &written, bool label_columns) {
    const int h = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(h);
    // A failed open counts as -1 variables, which fails either comparison below.
    const int count = KR_OpenInputFile(h, id, path.c_str()) == 0 ? KR_ReadDict(h) : -1;
    const int expected = static_cast<int>(written.size());
    bool good = label_columns ? count >= expected : count == expected;
    size_t i = 0;
    // When the count is already wrong the walk starts at null and is skipped. With label columns
    // it stops after the written variables, so what follows them is not compared.
    for (const kr::Variable *v = good ? env->transfer.variables : nullptr; v != nullptr && i < written.size();
         v = v->next, ++i)
        if (written[i].name != v->name || written[i].kind != kind_of(v->type)) good = false;
    if (!good) {
        if (std::getenv("FUZZ_EXPLAIN") != nullptr) std::fprintf(stderr, "read back: %s\n", KR_GetErrorMsg(h));
        std::abort();
    }
    KR_CloseEnvironment(h);
}

}  // namespace

// The bytes are consumed in a fixed order: control, options, the variables, the file label and
// attributes, the row count, then the records as the transfer asks for them. Each run opens its
// own environment, so no option carries over to the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const kr::fuzz::ScratchFolder scratch("fuzz_schema_write");
    const std::string &dir = scratch.path();
    Input in{{data, size}};
    g_input = &in;
    const int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = in.byte();
    static constexpr int kIds[] = {46, 53, 55, 64, 77};
    // The same remainder picks the file extension below, so the two tables must stay in step. Bits
    // 8 and 16 of this byte are used again further down: 24 gives id 77 with both a file label and
    // a dataset attribute.
    const int id = kIds[control % 5];
    const uint8_t options = in.byte();
    KR_SetOption(handle, kr::kOptUserMissing, options % 3, nullptr);
    KR_SetOption(handle, kr::kOptPreserveLabelSets, (options & 4) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptSchemaWriteLabels, (options & 8) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptSchemaVarNumbers, (options & 16) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptFullWidthLabelValues, (options & 32) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptProgPreserveWidths, 1, nullptr);
    KR_SetOption(handle, kr::kOptWriteExtAttr, 1, nullptr);
    if (options & 64) KR_SetNaString(handle, 2, "extended");
    if (options & 128) KR_SetOption(handle, kr::kOptLineEnd, 2, nullptr);

    kr::mem_general_arena_create(env);
    const int n = 1 + in.byte() % 10;
    kr::var_list_alloc(env, n);
    kr::Variable *previous = nullptr;
    int index = 0;
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        const uint8_t type_byte = in.byte();
        v->type = static_cast<uint16_t>(1 + type_byte % 9);
        v->type_class = kr::var_type_class_of(v->type);
        v->print_width = 1 + in.byte() % 24;
        // The type and the selection share a byte: 0x41 is 65, which gives type 3 and leaves the
        // variable out.
        v->selected = (type_byte & 0x40) ? 0 : 1;
        const std::string name = in.text(40);
        kr::var_set_name(env, v, name.empty() ? ("v" + std::to_string(index)).c_str() : name.c_str());
        const uint8_t extras = in.byte();
        if (extras & 1) {
            const std::string label = in.text(120);
            v->label = kr::mem_strdup(env, label.c_str());
            v->label_length = static_cast<uint32_t>(label.size());
        }
        // Sharing needs a predecessor with labels and both variables strings or both not, since a
        // label holds either value_text or value. Otherwise the variable gets a set of its own.
        if ((extras & 2) && previous != nullptr && previous->labels != nullptr &&
            (previous->type == kr::kTypeString) == (v->type == kr::kTypeString)) {
            // A member of the previous variable's set.
            v->labels = previous->labels;
            v->label_count = previous->label_count;
            v->missing_label_count = previous->missing_label_count;
            v->label_set_name = previous->label_set_name;
            // Links run from each sharer to the next, so a run of sharing variables forms a chain
            // over one label array.
            previous->label_sharers = v;
        } else if (extras & 2) {
            const int count = 1 + in.byte() % 5;
            v->labels = static_cast<kr::ValueLabel *>(kr::mem_alloc(env, sizeof(kr::ValueLabel) * count, 1, 0));
            int coded = 0;
            for (int k = 0; k < count; ++k) {
                kr::ValueLabel &l = v->labels[k];
                if (v->type == kr::kTypeString) {
                    const std::string value = in.text(20);
                    l.value_text = kr::mem_strdup(env, value.c_str());
                    l.value_length = static_cast<int32_t>(value.size());
                } else {
                    l.value = static_cast<int8_t>(in.byte()) * ((extras & 64) ? 1e21 : 1) + ((extras & 128) ? 0.5 : 0);
                }
                const std::string text = in.text(60);
                l.label = kr::mem_strdup(env, text.c_str());
                l.label_length = static_cast<int32_t>(text.size());
                // Only the last label can carry a missing code, so the ordinary labels stay in
                // front. Three labels with one coded give label_count 2 and missing_label_count 1.
                if (k == count - 1 && (extras & 4) && v->type != kr::kTypeString)
                    l.missing_code = 1 + in.byte() % 29, ++coded;
            }
            v->label_count = static_cast<uint16_t>(count - coded);
            v->missing_label_count = static_cast<uint32_t>(coded);
            if (extras & 32) v->label_set_name = kr::mem_strdup(env, in.text(20).c_str());
            t.value_labels_present = 1;
        }
        if (extras & 8) {
            for (int k = 0; k < kr::kMissingSlots; ++k) {
                const uint8_t kind = in.byte() % 7;
                // Stopping at the first kind 0 leaves no gaps between the used slots. Odd kinds
                // get tiny values and even ones huge values: a byte of 3 gives 3e-7 or 3e19.
                if (kind == 0) break;
                v->missing_kind[k] = kind;
                v->missing_value[k] = static_cast<int8_t>(in.byte()) * ((kind & 1) ? 1e-7 : 1e19);
            }
        }
        if (extras & 16) {
            for (int k = in.byte() % 3; k >= 0; --k) {
                const std::string a = in.text(20), b = in.text(30);
                kr::attr_add_text(env, &v->extended_attributes, a.c_str(), b.c_str(), kr::kAttrVariableKind);
                if (v->extended_attributes != nullptr) ++t.variable_attribute_count;
            }
        }
        previous = v;
    }
    if (control & 8) t.file_label = kr::mem_strdup(env, in.text(60).c_str());
    if (control & 16)
        kr::attr_add_text(env, &t.dataset_attributes, in.text(10).c_str(), in.text(20).c_str(), kr::kAttrDatasetKind);
    // From here the environment looks as if an input had been opened and its dictionary read, with
    // read_record supplying the rows.
    t.input_format_id = 50;
    t.input_open = 1;
    t.dictionary_read = 1;
    t.dict_variable_count = n;
    t.read_record = read_record;
    g_rows = in.byte() % 8;
    std::strcpy(t.input_path, "fuzz.input");

    static constexpr const char *kExtensions[] = {".krs", ".krsdat", ".krsd", ".inp", ".csv"};
    const std::string out = dir + "/out" + kExtensions[control % 5];
    const std::string data_file = dir + "/out.dat";
    ::unlink(out.c_str());
    ::unlink(data_file.c_str());
    std::vector<Written> written;
    if (KR_OpenOutFile(handle, id, out.c_str()) == 0) {
        // Names and kinds are copied before the transfer, so the comparison does not depend on the
        // variable list afterwards.
        for (const kr::Variable *v = t.variables; v != nullptr; v = v->next)
            if (v->selected) written.push_back({v->name, kind_of(v->type)});
        const int records = KR_TransferAllRecords(handle);
        // The files are closed before anything is checked, and an error from the close counts as a
        // failed transfer too.
        const int closed = KR_CloseFiles(handle);
        if (records >= 0 && closed == 0) {
            // The delimited reader refuses a data file of fewer than two bytes as empty (one record
            // of one missing value is a line end alone): a delimited schema reads back with more.
            // A schema names at least one variable.
            const bool data_readable = id != 55 || (records > 0 && file_size(data_file) >= 2);
            if (!written.empty() && (id == 46 || id == 53 || id == 55) && data_readable)
                read_back(id, out, written, id == 55 && (options & 8) != 0);
        } else if (exists(out) || exists(data_file)) {
            std::abort();  // a failed transfer left a file
        }
    } else {
        KR_CloseFiles(handle);
    }
    KR_CloseEnvironment(handle);
    return 0;
}
