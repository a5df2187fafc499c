// The korrapin command over the engine linked in, with test formats put in place of table rows
// first, so that the command's tests can reach readers and writers that no real format has yet.
//
//   korrapin_harness [+reader=ID]... [+writer=ID[:PREPASS]]... [+messages] ARGUMENTS...
//
// +reader=ID puts the test reader (tests/support/test_reader.h) in the reader slots of format ID;
// +writer=ID:PREPASS puts a reporting writer in its writer slots, with PREPASS as the row's
// pre-pass flags (0 when left out). The writer is the test writer; when it opens it prints to
// standard error what the core handed it:
//   harness: optimized N                   the records the pre-pass read (0: no pass)
//   harness: output version N              the option the row's flags set for some formats
//   harness: variable NAME TYPE WIDTH DECIMALS   per selected variable: the storage type number
//                                          and the output width and decimals the pass measured
//   harness: messages E A MASK             with +messages, first: the message settings the
//                                          command left (the cat-error-ok and cat-absence-ok
//                                          flags and the category mask, in hexadecimal)
// The remaining arguments go to the command as they are.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "formats/registry.h"
#include "korrapin_command.h"
#include "tests/support/test_reader.h"
#include "tests/support/test_writer.h"

namespace {

using kr::Environment;
using kr::FormatOps;

int32_t (*g_test_open)(Environment *) = nullptr;
bool g_report_messages = false;

int32_t reporting_open(Environment *env) {
    const kr::TransferState &t = env->transfer;
    if (g_report_messages)
        std::fprintf(stderr, "harness: messages %u %u %X\n", env->info_categories[0], env->info_categories[1],
                     env->info_categories[2]);
    std::fprintf(stderr, "harness: optimized %.0f\n", t.records_optimized);
    std::fprintf(stderr, "harness: output version %d\n", kr::option_number(env, kr::kOptOutputVersion));
    for (const kr::Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        std::fprintf(stderr, "harness: variable %s %d %u %d\n", v->name, static_cast<int>(v->type), v->output_width,
                     static_cast<int>(v->output_decimals));
    }
    return g_test_open(env);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::unique_ptr<kr::test::ReaderRegistration>> readers;
    std::vector<std::unique_ptr<FormatOps>> writers;
    int i = 1;
    for (; i < argc && argv[i][0] == '+'; ++i) {
        const std::string a = argv[i];
        if (a.rfind("+reader=", 0) == 0) {
            readers.push_back(std::make_unique<kr::test::ReaderRegistration>(
                std::initializer_list<int>{std::atoi(a.c_str() + 8)}));
        } else if (a.rfind("+writer=", 0) == 0) {
            const int id = std::atoi(a.c_str() + 8);
            const size_t colon = a.find(':');
            auto ops = std::make_unique<FormatOps>(kr::format_ops(id));
            ops->writer = kr::test::test_writer_ops(id);
            g_test_open = ops->writer.open;
            ops->writer.open = reporting_open;
            ops->writer.prepass_flags = colon != std::string::npos ? std::atoi(a.c_str() + colon + 1) : 0;
            kr::format_ops_override_for_testing(id, ops.get());
            writers.push_back(std::move(ops));
        } else if (a == "+messages") {
            g_report_messages = true;
        } else {
            std::fprintf(stderr, "korrapin_harness: unknown setup '%s'\n", argv[i]);
            return 2;
        }
    }
    argv[i - 1] = argv[0];
    const int status = korrapin_main(argc - (i - 1), argv + (i - 1));
    for (const auto &ops : writers)
        for (int id = 0; id < kr::kFormatIdLimit; ++id)
            if (&kr::format_ops(id) == ops.get()) kr::format_ops_override_for_testing(id, nullptr);
    return status;
}
