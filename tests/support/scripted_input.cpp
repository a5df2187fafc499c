/*
 * Sets up an environment as if an input were open, then feeds it prepared rows through the
 * read-record hook. The hook gets only the environment, so the script is reached through one
 * file-wide pointer: a later install replaces the earlier one, and the caller must keep the script
 * alive while records are read.
 */
#include "support/scripted_input.h"

#include <cstring>

#include "core/dictionary.h"
#include "core/memory.h"
#include "platform/file_object.h"

namespace kr::test {

namespace {

ScriptedInput *g_input = nullptr;
const char kInputBytes[] = "scripted";

int32_t scripted_read(Environment *env) {
    ScriptedInput &in = *g_input;
    const int32_t call = ++in.calls;
    // Answers before a row is taken, so no row is lost: with fail_row 2, call 3 delivers rows[1].
    if (call == in.fail_row) return in.fail_code;
    // Only sets the bit; the same call still goes on to deliver its row.
    if (call == in.file_error_row && env->transfer.input_file != nullptr)
        env->transfer.input_file->error_bits |= kFileErrorRead;
    if (in.next >= in.rows.size()) return -1;
    const auto &row = in.rows[in.next++];
    size_t column = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++column) {
        const ScriptedValue &value = row.at(column);
        v->missing_now = value.missing ? value.code : 0;
        // Unselected variables still use up a column and get their missing code, but nothing is
        // written to the buffer.
        if (!v->selected) continue;
        unsigned char *slot = env->transfer.record_buffer + v->offset;
        if (v->type == kTypeString) {
            // Leaves room for the terminator: a storage width of 9 keeps at most 8 bytes.
            const size_t n = std::min(value.text.size(), static_cast<size_t>(v->storage_width) - 1);
            std::memcpy(slot, value.text.data(), n);
            slot[n] = '\0';
        } else {
            std::memcpy(slot, &value.number, sizeof value.number);
        }
    }
    return 0;
}

}  // namespace

void install_scripted_input(Environment *env, ScriptedInput *input, bool known_count) {
    g_input = input;
    TransferState &t = env->transfer;
    mem_general_arena_create(env);
    var_list_alloc(env, static_cast<int32_t>(input->columns.size()));
    Variable *v = t.variables;
    for (const ScriptedColumn &c : input->columns) {
        var_set_name(env, v, c.name.c_str());
        v->type = c.type;
        v->type_class = var_type_class_of(c.type);
        v->print_width = c.print_width;
        v->decimals = c.decimals;
        v->selected = 1;
        v = v->next;
    }
    t.input_format_id = 50;
    t.input_open = 1;
    t.dictionary_read = 1;
    t.dict_variable_count = static_cast<int32_t>(input->columns.size());
    t.read_record = scripted_read;
    // Without rows the percentage would divide by zero; four rows give 25 per case.
    if (known_count && !input->rows.empty()) {
        t.input_case_count = static_cast<int32_t>(input->rows.size());
        t.percent_per_case = 100.0 / static_cast<double>(input->rows.size());
    }
    if (input->file_error_row != 0) t.input_file = fobj_open_memory(env, kInputBytes, sizeof kInputBytes, "scripted");
    std::strcpy(t.input_path, "scripted.input");
}

}  // namespace kr::test
