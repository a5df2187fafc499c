// The SPSS system file writer, checked on the bytes it writes: header, variable records, value
// labels, extension records and the bytecode of the cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/message_capture.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/sav_file_view.h"

namespace kr::test {
namespace {

struct SavWriteTest : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    ScriptedInput input;
    TempDir dir;
    std::string path = dir.file("out.sav");
    std::vector<std::string> messages;

    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        ASSERT_EQ(KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(this), collect), 0);
        KR_ApplyOptionDefaults(handle, 22, 0);
        // Names and labels keep their case.
        KR_SetOption(handle, kOptVarCaseInsensitive, 2, nullptr);
        KR_SetOption(handle, kOptVarCaseSensitive, 2, nullptr);
    }
    void TearDown() override { KR_CloseEnvironment(handle); }

    static int collect(int, const char *text, int, int64_t user_data) {
        reinterpret_cast<SavWriteTest *>(user_data)->messages.emplace_back(text);
        return 0;
    }
    bool logged(const std::string &part) const {
        for (const std::string &m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }

    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    void install() { install_scripted_input(env, &input); }
    Variable *var(int i) { return var_at(env, i); }

    void label(Variable *v, const char *text) {
        v->label = mem_strdup(env, text);
        v->label_length = static_cast<uint32_t>(std::strlen(text));
    }
    void number_labels(Variable *v, std::vector<std::pair<double, std::string>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value = labels[i].first;
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
        }
    }
    void string_labels(Variable *v, std::vector<std::pair<std::string, std::string>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value_text = mem_strdup(env, labels[i].first.c_str());
            v->labels[i].value_length = static_cast<int32_t>(labels[i].first.size());
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
        }
    }
    void attribute(Variable *v, const char *name, const char *text) {
        attr_add_text(env, &v->extended_attributes, name, text, kAttrVariableKind);
    }

    // Writes the scripted rows as format 22 and answers the file's bytes.
    SavFileView write() {
        EXPECT_EQ(KR_OpenOutFile(handle, 22, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        const int n = KR_TransferAllRecords(handle);
        EXPECT_EQ(n, static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return SavFileView(std::move(bytes));
    }
};

TEST_F(SavWriteTest, DefaultFileHasHeaderDictionaryAndCases) {
    column("age", kTypeDouble, 8, 0);
    column("name", kTypeString, 10);
    input.rows = {{1.0, "ann"}, {2.5, "bob"}};
    install();
    label(var(0), "Age in years");
    number_labels(var(0), {{1, "one"}, {2, "two"}});
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.begin() + 4), "$FL2");
    EXPECT_EQ(f.product.substr(0, 20), "@(#) Written by SPSS");
    EXPECT_EQ(f.product.find_first_not_of(' ', 20), std::string::npos);
    EXPECT_EQ(f.layout_code, 2);
    EXPECT_FALSE(f.swapped);
    EXPECT_EQ(f.compression, 1);
    EXPECT_EQ(f.case_size, 3);  // one unit for the number, two for the string
    EXPECT_EQ(f.case_count, 2);
    EXPECT_EQ(f.bias, 100.0);
    ASSERT_EQ(f.variables.size(), 3u);
    EXPECT_EQ(f.variables[0].name, "AGE     ");
    EXPECT_EQ(f.variables[0].label, "Age in years");
    EXPECT_EQ(f.variables[0].print, 0x050802u);  // F8.2: a double without decimals gets 2
    EXPECT_EQ(f.variables[1].type, 10);
    EXPECT_EQ(f.variables[1].print, 0x010A00u);
    EXPECT_EQ(f.variables[2].type, -1);
    ASSERT_EQ(f.label_sets.size(), 1u);
    EXPECT_EQ(f.label_sets[0].labels[1].second, "two");
    EXPECT_EQ(f.label_sets[0].indexes, std::vector<int32_t>{1});
    // Version 16: machine integers, long names, display parameters and the encoding.
    std::vector<int32_t> subtypes;
    for (const auto &e : f.extensions) subtypes.push_back(e.subtype);
    EXPECT_EQ(subtypes, (std::vector<int32_t>{3, 13, 11, 20}));
    EXPECT_EQ(f.ints(*f.extension(3)), (std::vector<int32_t>{16, 0, 0, 720, 1, 1, 2, 65001}));
    EXPECT_EQ(f.extension(13)->data, "AGE=age\tNAME=name");
    EXPECT_EQ(f.extension(20)->data, "UTF-8");
    // 1 -> code 101; "ann" -> 253 and a blank unit; 2.5 -> 253; "bob" ...; end.
    EXPECT_EQ(f.codes, (std::vector<int>{101, 253, 254, 253, 253, 254, 252, 0}));
}

}  // namespace
}  // namespace kr::test
