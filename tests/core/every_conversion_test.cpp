// Every reader converts to every writer, as the command converts: a small file of each readable
// format (written by the library's writer of the same format from a small delimited file, or made
// by a builder where the library only reads the format) goes to each writable format. Each
// conversion succeeds, or fails with a message that gives its reason; a failed one leaves no file
// under the output's name and no temporary file behind.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/mpj_builder.h"
#include "support/sas56_builder.h"
#include "support/sta5_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

struct Row {
    int index;
    int id;
    unsigned flags;
    std::string name;
    std::string extension;  // a file name extension the row's patterns take
};

// Names the row in test output (the test name carries it too) instead of its bytes.
void PrintTo(const Row &row, std::ostream *out) { *out << row.name << " (format " << row.id << ")"; }

// The first pattern of a row's extensions with its wildcards filled in ("wk*" -> "wk1").
std::string extension_of(const char *patterns) {
    std::string first = patterns != nullptr ? patterns : "";
    first = first.substr(0, first.find(';'));
    for (char &c : first)
        if (c == '*' || c == '?') c = '1';
    return first.empty() || first == "-" ? "dat" : first;
}

std::vector<Row> rows(unsigned excluded) {
    std::vector<Row> list;
    const int n = KR_FileInfoGetInfo(-1, nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
        const KR_FormatRecord *r = KR_FileInfoGetPtr(i);
        if (r == nullptr || (r->flags & (excluded | KR_FORMAT_DATABASE)) != 0) continue;
        list.push_back({i, r->format_id, r->flags, r->short_name, extension_of(r->extensions)});
    }
    return list;
}

struct Outcome {
    int records = -1;
    std::string messages;  // every error text the library sent, and the last message
};

int collect(int kind, const char *text, int category, int64_t user_data) {
    if (kind != 1 || text == nullptr || (static_cast<unsigned>(category) & KR_CAT_ERRORS) == 0) return 0;
    auto *messages = reinterpret_cast<std::string *>(user_data);
    *messages += text;
    *messages += '\n';
    return 0;
}

// One conversion by the command's steps: the row's options, the first member, every variable, the
// writer's pre-pass when it has one.
Outcome convert(int in_id, const std::string &in, const Row &out_row, const std::string &out) {
    Outcome o;
    const int h = KR_OpenEnvironment();
    if (h < 0) return o;
    const uint32_t categories[4] = {0, 0, KR_CAT_ERRORS | KR_CAT_WARNINGS, 0};
    KR_SetInfoCallback(h, 1, categories, 0, reinterpret_cast<int64_t>(&o.messages), collect);
    KR_SetOutputOptions(h, out_row.id, static_cast<int>(out_row.flags));
    const int prepass = KR_OutputOptimizeFlags(out_row.id);
    bool ok = KR_OpenInputFile(h, in_id, in.c_str()) >= 0;
    if (ok && KR_FormatHasMembers(h) != 0) ok = KR_ReadMembers(h) >= 1 && KR_SetFirstMember(h) >= 0;
    ok = ok && KR_ReadDict(h) >= 0;
    if (ok) KR_SelectAllVars(h);
    if (ok && prepass > 0) {
        ok = KR_OptimizeInitEx(h, out_row.id, prepass) == 0;
        int n = 0;
        while (ok && (n = KR_OptimizeDo(h, 4096)) == 4096) {
        }
        ok = ok && n >= 0;
        KR_OptimizeClose(h);
    }
    ok = ok && KR_OpenOutFile(h, out_row.id, out.c_str()) >= 0;
    const int n = ok ? KR_TransferAllRecords(h) : -1;
    const bool closed = KR_CloseFiles(h) == 0;
    if (ok && closed && n >= 0) o.records = n;
    o.messages += KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    return o;
}

// The small dataset every written input holds: a whole number, a text and a decimal number.
constexpr char kSeed[] = "id,city,score\n1,Oslo,1.5\n2,Bergen,-2.25\n3,Tromso,1000\n";

// Texts that a conversion failure must never give: they name no limit of the output format.
constexpr const char *kForbidden[] = {
    "position of the input file could not be saved",
    "could not be brought back to its saved position",
    "Internal error",
    "Names were converted more than once",
};

bool leftover_partials(const std::string &dir) {
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".korrapin-partial-") != std::string::npos) return true;
    return false;
}

// Formats the library reads but does not write: a file from a builder.
bool build_read_only_input(int id, const std::string &path) {
    std::string bytes;
    switch (id) {
        case 30: {
            Sta5Builder b;
            b.vars.resize(2);
            b.vars[0].name = "ID";
            b.vars[1].name = "SCORE";
            b.cases = {{1, 1.5}, {2, -2.25}};
            bytes = b.build();
            break;
        }
        case 52: {
            Sas56Builder b;
            b.layout = 1;
            b.column("X", true).column("NAME", false, 8);
            b.row({1.5, std::string("alpha")}).row({-2.0, std::string("beta")});
            bytes = b.build();
            break;
        }
        case 73:
            std::filesystem::copy_file(std::string(KR_TEST_DATA_DIR) + "/jsonstat/hand_cube_1x.json", path);
            return true;
        case 78: {
            MpjBuilder b;
            MpjWorksheet &w = b.sheet("Data");
            w.numeric("id", {1, 2, 3});
            w.text("city", 8, {"Oslo", "Bergen", "Tromso"});
            const Bytes made = b.build();
            bytes.assign(made.begin(), made.end());
            break;
        }
        default:
            return false;
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return true;
}

class EveryConversion : public testing::TestWithParam<Row> {};

TEST_P(EveryConversion, ToEveryWriter) {
    const Row &reader = GetParam();
    TempDir dir;
    const std::string csv = dir.file("seed.csv");
    std::ofstream(csv) << kSeed;

    // The input: written by the writer of the reader's format, else built.
    std::string input;
    for (const Row &w : rows(KR_FORMAT_READ_ONLY)) {
        // The writer of the same format, or of the same files (EViews is read and written by
        // rows of their own).
        const bool same_files = w.extension == reader.extension && (w.id == reader.id || w.name == reader.name);
        if (!same_files) continue;
        input = dir.file("input." + w.extension);
        const Outcome made = convert(18, csv, w, input);
        if (made.records == 3) break;
        input.clear();
    }
    if (input.empty()) {
        input = dir.file("input." + reader.extension);
        if (!build_read_only_input(reader.id, input)) GTEST_SKIP() << "no small file of " << reader.name;
    }

    int converted = 0;
    for (const Row &w : rows(KR_FORMAT_READ_ONLY)) {
        const std::string out_dir = dir.file("out" + std::to_string(w.index));
        std::filesystem::create_directory(out_dir);
        const std::string out = out_dir + "/output." + w.extension;
        const Outcome o = convert(reader.id, input, w, out);
        const std::string pair = reader.name + " (" + std::to_string(reader.id) + ") -> " + w.name + " (" +
                                 std::to_string(w.id) + "): ";
        EXPECT_FALSE(leftover_partials(out_dir)) << pair << "a temporary file is left";
        if (o.records >= 0) {
            ++converted;
            continue;
        }
        EXPECT_FALSE(o.messages.empty()) << pair << "failed without a reason";
        for (const char *text : kForbidden) EXPECT_EQ(o.messages.find(text), std::string::npos) << pair << o.messages;
        EXPECT_FALSE(std::filesystem::exists(out)) << pair << "a failed conversion left its output";
        std::printf("%sfailed: %s\n", pair.c_str(), o.messages.c_str());
    }
    EXPECT_GT(converted, 0);
}

std::string row_name(const testing::TestParamInfo<Row> &info) {
    std::string name = std::to_string(info.param.index) + "_" + info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Readers, EveryConversion, testing::ValuesIn(rows(KR_FORMAT_WRITE_ONLY)), row_name);

}  // namespace
}  // namespace kr::test
