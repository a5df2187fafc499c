// The SAS program output and the programs written beside fixed-column data when the files close,
// checked as whole texts: the DATA step with its statements, the PROC FORMAT text, the fixed
// data, hostile labels kept literal, and the failures that leave no file behind.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/text/programs/program_writer.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

constexpr int kSas = 40;
constexpr int kFixedAll = 47;
constexpr int kSps = 39;
constexpr int kDo = 41;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

double date_of(int month, int day, int year) {
    double d = 0;
    date_from_mdy(month, day, year - 1900, &d);
    return d;
}

struct SasProgramTest : WriterFixture {
    std::string base = dir.file("x");
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    Variable *var(int i) {
        Variable *v = env->transfer.variables;
        while (v != nullptr && i-- > 0) v = v->next;
        return v;
    }
    void label(int i, const std::string &text) {
        var(i)->label = mem_strdup(env, text.c_str());
        var(i)->label_length = static_cast<uint32_t>(text.size());
    }
    void labels(int i, std::vector<std::pair<double, std::string>> list, uint32_t coded = 0) {
        Variable *v = var(i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(list.size() - coded);
        v->missing_label_count = coded;
        for (size_t k = 0; k < list.size(); ++k) {
            v->labels[k].value = list[k].first;
            v->labels[k].label = mem_strdup(env, list[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(list[k].second.size());
            if (k >= list.size() - coded) v->labels[k].missing_code = static_cast<uint32_t>(list[k].first);
        }
        env->transfer.value_labels_present = 1;
    }
    void string_labels(int i, std::vector<std::pair<std::string, std::string>> list) {
        Variable *v = var(i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(list.size());
        for (size_t k = 0; k < list.size(); ++k) {
            v->labels[k].value_text = mem_strdup(env, list[k].first.c_str());
            v->labels[k].value_length = static_cast<int32_t>(list[k].first.size());
            v->labels[k].label = mem_strdup(env, list[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(list[k].second.size());
        }
        env->transfer.value_labels_present = 1;
    }
    void missing(int i, int slot, uint8_t kind, double value) {
        var(i)->missing_kind[slot] = kind;
        var(i)->missing_value[slot] = value;
    }
    void install() {
        install_scripted_input(env, &input);
        KR_SetOption(handle, kOptProgPreserveWidths, 1, nullptr);
    }
    // Opens, transfers and closes.
    void run(int id, const std::string &path) {
        ASSERT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
    }
    std::string write(int id = kSas) {
        run(id, base + ".sas");
        return slurp(base + ".sas");
    }
};

TEST_F(SasProgramTest, Dump) {
    column("x", kTypeLong, 11);
    column("s", kTypeString, 10);
    column("d", kTypeDate, 11);
    input.rows = {{1.0, "abc", date_of(3, 15, 2004)}, {-20.0, "de fg", date_of(12, 31, 1999)}};
    install();
    label(1, "It's \"s\"");
    labels(0, {{1, "Young"}, {2, "Don't"}});
    missing(0, 0, kMissingDiscrete, 9);
    missing(0, 1, kMissingRangeLow, 97);
    missing(0, 2, kMissingRangeLow, 99);
    std::cout << write() << "----\n" << slurp(base + ".dat") << exists(base);
}

}  // namespace
}  // namespace kr::test
