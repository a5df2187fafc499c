// The BayesiaLab output (format 77): the data as comma-separated text with a line of names
// (the delimited writer), and beside it three side files of "name=value" lines, LF-ended, that
// BayesiaLab reads for its nodes:
//
//   NodeComments.txt   age=Age in years          a variable and its label
//   ClassNames.txt     sex=sexlab                a variable and its class (its label set)
//   StateNames.txt     sexlab.1=male             a class, a value and its label
//
// User-missing values arrive as system missing (".") unless the caller keeps them as values
// (user-miss=none), as in every output that declares no missing values.
//
// The side files carry the output names, so that they match the names line of the CSV. Their
// fixed names make two outputs into one directory share them: an existing one is replaced only
// when the caller agrees.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/output_staging.h"
#include "formats/text/delimited.h"
#include "formats/text/programs/program_writer.h"
#include "formats/text/schema/schema_text.h"
#include "formats/text/schema/schema_write.h"
#include "formats/text/text_settings.h"
#include "platform/file_system.h"

namespace kr {

namespace {

// The settings the output takes for its transfer, and what they were before.
struct BayesState : ModuleState {
    Environment *env;
    char delimiter, quote;
    uint8_t write_names;
    bool extended_missing;
    char na_text[sizeof(Environment::output_na_text)];
    static constexpr int kCodes[] = {kOptPreserveLabelSets, kOptUserMissing, kOptMapMissingWithLabels,
                                     kOptMapUserMissing};
    int32_t options[std::size(kCodes)];

    explicit BayesState(Environment *e) : env(e) {
        const TextOptions &o = e->text_options;
        delimiter = o.output_delimiter;
        quote = o.output_quote;
        write_names = o.write_names;
        extended_missing = extended_missing_output(e);
        std::memcpy(na_text, e->output_na_text, sizeof na_text);
        for (size_t i = 0; i < std::size(kCodes); ++i) options[i] = option_number(e, kCodes[i]);
    }
    BayesState(const BayesState &) = delete;
    BayesState &operator=(const BayesState &) = delete;
    ~BayesState() override {
        TextOptions &o = env->text_options;
        o.output_delimiter = delimiter;
        o.output_quote = quote;
        o.write_names = write_names;
        set_extended_missing(env, true, extended_missing);
        std::memcpy(env->output_na_text, na_text, sizeof na_text);
        for (size_t i = 0; i < std::size(kCodes); ++i) env->option_slots[option_slot_index(kCodes[i])] = options[i];
    }
};

void set_option(Environment *env, int code, int32_t value) { env->option_slots[option_slot_index(code)] = value; }

bool is_number(int type) { return type >= kTypeByte && type <= kTypeDouble; }

// Writes one side file beside the output; a file the caller keeps, or one that cannot be
// written, is left out (the latter with a warning). True when it was written.
bool write_side_file(Environment *env, const char *name, const std::string &text) {
    const std::string output = env->transfer.output_path;
    const size_t slash = output.find_last_of("/\\");
    const std::string path = (slash == std::string::npos ? std::string() : output.substr(0, slash + 1)) + name + ".txt";
    if (!prog_may_replace(env, path)) return false;
    const std::string written = staging_file_name(env, path.c_str());
    std::FILE *f = written.empty() ? nullptr : fopen_utf8(written.c_str(), "wb");
    bool good = f != nullptr;
    if (good) {
        register_side_file(env, path.c_str());
        good = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        good = std::fclose(f) == 0 && good;
    }
    if (!good)
        send_message(env, kMsgWarnings, "Warning:The BayesiaLab file %s could not be written.", path.c_str());
    return good;
}

std::string class_name(const Variable *v) {
    if (v->label_set_name != nullptr && v->label_set_name[0] != '\0') return sch_clean(v->label_set_name);
    return sch_name_of(v);
}

}  // namespace

int32_t bayes_open_output(Environment *env) {
    TransferState &t = env->transfer;
    make_state<BayesState>(t.output_state, env);
    TextOptions &o = env->text_options;
    txt_set_delimiter_dir(o, ',', 0);
    txt_set_quote_char_dir(o, '"', 0);
    set_extended_missing(env, true, false);
    std::memcpy(env->output_na_text, ".", 2);
    o.write_names = 1;
    set_option(env, kOptPreserveLabelSets, 1);
    set_option(env, kOptMapMissingWithLabels, 1);
    set_option(env, kOptMapUserMissing, 1);

    std::string comments, classes, states;
    bool any_label = false, any_value_labels = false;
    LabelSets sets;
    sets.build(env, true, [](const Variable *v) { return is_number(v->type) && v->labels != nullptr && v->label_count > 0; });
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const std::string name = sch_name_of(v);
        if (v->label != nullptr && v->label[0] != '\0') {
            any_label = true;
            comments += name + "=" + sch_clean(sch_label_of(v)) + "\n";
        }
        if (v->labels == nullptr || v->label_count + v->missing_label_count == 0) continue;
        any_value_labels = true;
        if (v->label_count == 0) continue;
        const std::string cls = class_name(v);
        classes += name + "=" + cls + "\n";
        const LabelSets::Set *set = sets.find(v);
        if (set == nullptr || set->writer != v) continue;
        for (uint32_t i = 0; i < v->label_count; ++i) {
            const ValueLabel &l = v->labels[i];
            if (l.missing_code != kMissingNone) continue;
            states += cls + "." + prog_number_text(l.value) + "=" + sch_clean(sch_label_text(l)) + "\n";
        }
    }
    if (any_label) write_side_file(env, "NodeComments", comments);
    if (any_value_labels && write_side_file(env, "ClassNames", classes)) write_side_file(env, "StateNames", states);
    return 0;
}

int32_t bayes_close_output(Environment *env) {
    delim_close_output(env);
    env->transfer.output_state.reset();
    return 0;
}

}  // namespace kr
