// The Mplus output (format 64): an input program x.inp and the comma-separated data x.dat it
// reads.
//
//   Title:
//   Mplus file written by Korrapin
//
//   !  The following variables were converted:
//   !    age : Age in years
//   !    sex : Sex
//   !        1: male
//
//   Data:
//      File is /data/x.dat ;
//
//   Variable:
//      Names are     age         sex  ;
//      Missing are . ;
//
//   Analysis:
//      Type = basic;
//
// Mplus reads numbers only: string variables are left out, dates travel as their day numbers
// (days from 1899-12-30, the fraction the time of day), infinities as missing values. Labels
// stand in '!' comment lines, which hold at most 81 characters; their control characters become
// blanks, so none can start a live line of the program.
#include <cmath>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "formats/text/programs/program_writer.h"
#include "formats/text/schema/schema_text.h"
#include "formats/text/schema/schema_write.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr size_t kCommentWidth = 80;
constexpr uint8_t kMplusNameMax = 8;

struct MplusState : ModuleState {
    std::string line;  // the record being written, kept for its room
    bool discard_told = false;
};

void comment(ProgramText &out, int indent, const std::string &text) {
    out << "!" << std::string(static_cast<size_t>(indent), ' ')
        << sch_cut(sch_clean(text), kCommentWidth - static_cast<size_t>(indent));
    out.end_lines(1);
}

}  // namespace

int32_t mplus_open_output(Environment *env, int open_data) {
    TransferState &t = env->transfer;
    make_state<MplusState>(t.output_state);
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->type == kTypeString) v->selected = 0;
    std::string data_name, unused;
    prog_output_names(t.output_path, &data_name, &unused, ".dat");
    if (open_data != 0 && !prog_may_replace(env, data_name)) return -6;

    ProgramText out;
    out.line_end = prog_line_end(env, t.output_path);
    out << "Title:";
    out.end_lines(1);
    out << "Mplus file written by Korrapin";
    out.end_lines(2);
    // The names first: the comments name each variable as the Names list does, in letters Mplus
    // reads (ASCII only), never in another encoding than the labels beside them.
    if (make_output_names_for_writer(env, kMplusNameMax, "vA-Za-z", "_A-Za-z0-9", "0A-Za-z0-9", 0) != 0) return -1;
    comment(out, 2, "The following variables were converted:");
    LabelSets sets;
    sets.build(env, true, [](const Variable *v) { return v->label_count > 0 && v->labels != nullptr; });
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        comment(out, 4, sch_name_of(v) + " : " + sch_label_of(v));
        const LabelSets::Set *set = sets.find(v);
        if (set == nullptr || set->writer != v) continue;
        for (uint32_t i = 0; i < v->label_count; ++i)
            if (v->labels[i].missing_code == kMissingNone)
                comment(out, 8, prog_number_text(v->labels[i].value) + ": " + sch_label_text(v->labels[i]));
    }
    out.end_lines(1);

    out << "Data:";
    out.end_lines(1);
    out << "   File is " << sch_path_text(env, data_name) << " ;";
    out.end_lines(2);

    out << "Variable:";
    out.end_lines(1);
    out << "   Names are";
    {
        ProgramLinePacker packer(out, 6, 12, 80, 5);
        for (const Variable *v = t.variables; v != nullptr; v = v->next) {
            const bool last = v->next == nullptr;
            if (v->selected)
                packer.add(last ? sch_name_of(v) + "  ;" : sch_name_of(v));
            else if (last)
                packer.add("  ;");
        }
        packer.finish();
    }
    out << "   Missing are . ;";
    out.end_lines(2);
    out << "Analysis:";
    out.end_lines(1);
    out << "   Type = basic;";
    out.end_lines(1);
    return prog_finish_program(env, out, data_name, open_data);
}

int32_t mplus_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *state = state_as<MplusState>(t.output_state);
    if (state == nullptr) return -1;
    FileObject *f = t.output_file;
    if (f == nullptr) {
        // Only the program was asked for (option 64): the records have nowhere to go.
        if (!state->discard_told) {
            state->discard_told = true;
            send_message(env, kMsgWarnings,
                         "Warning:Only the program is written (option 64 is set); the data records are discarded.");
        }
        return 0;
    }
    std::string &line = state->line;
    line.clear();
    bool first = true;
    char number[kNumberTextSize];
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (!first) line.push_back(',');
        first = false;
        double value;
        std::memcpy(&value, t.record_buffer + v->offset, sizeof value);
        // Mplus knows no infinity: one is missing, as a NaN is.
        if (v->missing_now != 0 || !std::isfinite(value)) {
            line.push_back('.');
            continue;
        }
        line.append(number, static_cast<size_t>(format_double(number, value)));
    }
    fobj_write(f, line.data(), static_cast<int32_t>(line.size()));
    fobj_put_newlines(f, env, 1);
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0 ? 0 : -1;
}

int32_t mplus_open_output_row(Environment *env) {
    return mplus_open_output(env, option_number(env, kOptProgramMode) != 0 ? 0 : 1);
}

int32_t mplus_close_output(Environment *env) {
    env->transfer.output_state.reset();
    return 0;
}

}  // namespace kr
