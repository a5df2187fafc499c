// Minitab 19 worksheets written: the archive's entries and documents as minizip and jansson read
// them, our reader reading the file back bit for bit, the column and row limits, and outputs that
// fail or may not be written leaving no file behind.
#include <gtest/gtest.h>
#include <jansson.h>
#include <unzip.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "formats/columnar_markup/ddi_services.h"
#include "formats/packages/mtw19_layout.h"
#include "formats/packages/mtw19_write.h"
#include "korrapin.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// Lower-case hex digits in groups of 8-4-4-4-12. Upper-case letters or braces would fail it, while
// the version and variant digits are not looked at.
const std::regex kUuid("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$");

// Three parallel lists: index i stands for the same entry in each, in the order the archive lists
// them. The tests rely on that order, taking data[1] as the metadata and data[4] as the sheet.
struct Archive {
    std::vector<std::string> names;
    std::vector<std::string> data;
    std::vector<int> methods;
};

// An archive that does not open gives empty lists. Callers therefore check the entry count or use
// at(), which throws and so fails the test instead of reading past the end.
Archive read_archive(const std::string &path) {
    Archive a;
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) return a;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // The buffer has the unpacked size the archive states for the entry, so a single read call
        // can take all of it. Entries of size zero skip that call.
        std::string bytes(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        if (!bytes.empty()) unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        unzCloseCurrentFile(zip);
        a.names.emplace_back(name);
        a.data.push_back(bytes);
        a.methods.push_back(static_cast<int>(info.compression_method));
    }
    unzClose(zip);
    return a;
}

// Holds the one reference to the parsed tree. Copying is ruled out because two destructors would
// release the same reference. Text that does not parse leaves root null, which json_decref and the
// lookups below accept.
struct JsonDoc {
    json_t *root = nullptr;
    explicit JsonDoc(const std::string &text) {
        json_error_t e;
        root = json_loadb(text.data(), text.size(), 0, &e);
    }
    ~JsonDoc() { json_decref(root); }
    JsonDoc(const JsonDoc &) = delete;
    JsonDoc &operator=(const JsonDoc &) = delete;
    // The value at a '/'-separated path (array elements by index).
    json_t *at(const std::string &path) const {
        json_t *j = root;
        size_t from = 0;
        while (j != nullptr && from <= path.size()) {
            const size_t slash = path.find('/', from);
            const std::string key = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            // The kind of the current node decides how a key is taken: in "Data/Columns/1/Id" the
            // node reached by "Columns" is an array, so "1" becomes an index, while the other keys
            // are looked up by name. An absent key gives null and ends the loop. A key that is no
            // number throws where an array stands.
            j = json_is_array(j) ? json_array_get(j, std::stoul(key)) : json_object_get(j, key.c_str());
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
        return j;
    }
    std::string text(const std::string &path) const {
        const json_t *j = at(path);
        // The marker keeps an absent or non-text value apart from an empty string. The length is
        // passed along, so a zero byte inside the text does not end it.
        return json_is_string(j) ? std::string(json_string_value(j), json_string_length(j)) : "<none>";
    }
    // jansson gives 0 for an absent key and for a number stored as a real.
    long long integer(const std::string &path) const { return static_cast<long long>(json_integer_value(at(path))); }
    std::vector<long long> integers(const std::string &path) const {
        std::vector<long long> out;
        const json_t *a = at(path);
        // The size of an absent array is 0, so a missing key yields an empty list and fails the
        // comparison with the expected numbers.
        for (size_t i = 0; i < json_array_size(a); ++i) out.push_back(static_cast<long long>(json_integer_value(json_array_get(a, i))));
        return out;
    }
};

struct Mtw19WriteTest : WriterFixture {
    // The stem matters: "survey" is expected again as the worksheet's name and inside the creator
    // text.
    std::string path = dir.file("survey.mwx");

    // Columns have to be added before install_scripted_input, since the tests reach the variables
    // through var_at only after that call.
    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = kDecimalsNone) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    // For tests that change nothing between the installation and the opening. Those that set
    // labels after installing the input call open_and_transfer themselves.
    int write(int expected_rows = -1) {
        install_scripted_input(env, &input);
        return open_and_transfer(expected_rows);
    }
    // Runs the whole transfer and returns the result of the close, which callers require to be 0.
    // The checks inside do not stop the test, so the files are closed even after a failed step. An
    // expected_rows of -1 leaves the record count unchecked.
    int open_and_transfer(int expected_rows = -1) {
        const int opened = KR_OpenOutFile(handle, 86, path.c_str());
        EXPECT_EQ(opened, 0) << (env->transfer.message ? env->transfer.message : "");
        const int moved = KR_TransferAllRecords(handle);
        if (expected_rows >= 0) {
            EXPECT_EQ(moved, expected_rows) << KR_GetErrorMsg(handle);
        }
        return KR_CloseFiles(handle);
    }
};

TEST_F(Mtw19WriteTest, ArchiveAndDocumentsHoldTheKeysTheReaderNeeds) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("x", kTypeDouble, 8, 2);
    column("name", kTypeString, 12);
    column("d", kTypeDate);
    column("t", kTypeTime);
    column("dt", kTypeDateTime);
    column("n", kTypeInt, 8, 0);
    // The second row holds a missing value for each type except text, which has an empty string
    // instead.
    input.rows = {{1.25, "caf\xC3\xA9", 45000.0, 0.5, 45000.25, 3.0}, {na, "", na, na, na, na}};
    install_scripted_input(env, &input);
    var_at(env, 0)->label = const_cast<char *>("the x");
    var_at(env, 0)->label_length = 5;
    const std::string long_label = std::string(399, 'l') + "\xC3\xA9";  // 401 bytes: cut before the last character
    var_at(env, 1)->label = const_cast<char *>(long_label.c_str());
    // The variable points at the string's own bytes, so long_label has to stay alive and unchanged
    // until the transfer is done.
    var_at(env, 1)->label_length = static_cast<uint32_t>(long_label.size());
    KR_SetOption(handle, kOptWriteExtAttr, 1, nullptr);
    const char *const pairs[2][2] = {{"study", "s1"}, {"wave", "2"}};
    for (const auto &kv : pairs) {
        LabelNode *node = nullptr;
        int32_t counter = 0;
        ASSERT_EQ(label_node_append(env, &env->transfer.dataset_attributes, &node, &counter), 0);
        // The value goes in before the name: kv[1] is "s1" and kv[0] is "study", which the
        // worksheet's comment shows as "study=s1". The comment keeps the order of appending and
        // ends each pair with CR LF.
        label_node_set(env, node, 0.0, kv[1], kv[0], 1);
    }
    ASSERT_EQ(open_and_transfer(2), 0) << KR_GetErrorMsg(handle);
    EXPECT_TRUE(logged("Info:\tVariable label of [x] will be used as column description."));
    EXPECT_TRUE(logged("Warning:Variable label of [name] will be used as column description and truncated to 400 bytes."));

    const Archive a = read_archive(path);
    // The folders are entries of their own and the names start with a slash. The order is compared
    // too, as the indexes used below depend on it.
    EXPECT_EQ(a.names, (std::vector<std::string>{"/", "/sheet_metadata.json", "/sheets/", "/sheets/0/", "/sheets/0/sheet.json"}));
    // Method 8 is deflate in the ZIP format, and the folder entries carry it as well.
    EXPECT_EQ(a.methods, (std::vector<int>{8, 8, 8, 8, 8}));
    ASSERT_EQ(a.data.size(), 5u);

    const JsonDoc meta(a.data[1]);
    ASSERT_NE(meta.root, nullptr) << a.data[1];
    // json_real_value gives 0.0 for an integer, so this also requires the version to be written as
    // a real number.
    EXPECT_EQ(json_real_value(meta.at("Version")), 19.2);
    EXPECT_EQ(meta.text("Worksheet/Name"), "survey");
    // The Uri has neither the leading slash nor the ".json" of the entry it refers to,
    // "/sheets/0/sheet.json".
    EXPECT_EQ(meta.text("Worksheet/Uri"), "sheets/0/sheet");
    EXPECT_EQ(meta.text("Worksheet/Creator"), "Written by Minitab");
    EXPECT_EQ(meta.text("Worksheet/Comments"), "study=s1\r\nwave=2\r\n");
    // The text depends on the clock, so only its form is compared: a day of two digits, an hour of
    // one or two, then AM or PM.
    EXPECT_TRUE(std::regex_match(meta.text("Worksheet/Date"),
                                 std::regex("^[A-Z][a-z]+ [0-9]{2}, [0-9]{4} [0-9]{1,2}:[0-9]{2} [AP]M$")))
        << meta.text("Worksheet/Date");

    const JsonDoc sheet(a.data[4]);
    ASSERT_NE(sheet.root, nullptr);
    EXPECT_EQ(sheet.integer("MaxColumns_DEP"), 6);
    EXPECT_EQ(sheet.integer("MaxRows_DEP"), 2);
    EXPECT_EQ(sheet.text("Data/Name"), "survey");
    EXPECT_EQ(sheet.text("Data/Comment"), "study=s1\r\nwave=2\r\n");
    // The worksheet's id and the six column ids go into one set. Its size of 7 at the end shows
    // that no two of them are equal.
    std::set<std::string> ids = {sheet.text("Data/WorksheetId_DEP")};
    for (int k = 0; k < 6; ++k) {
        const std::string c = "Data/Columns/" + std::to_string(k) + "/";
        // VarId counts from 1, while the array is indexed from 0.
        EXPECT_EQ(sheet.integer(c + "VarId/VarId"), k + 1);
        // Missing cells count too: each column has 2 cells although its second row is missing or
        // empty.
        EXPECT_EQ(sheet.integer(c + "WorksheetVarBody/VarData/VarDataBody/CellCt"), 2);
        ids.insert(sheet.text(c + "Id"));
        EXPECT_TRUE(std::regex_match(sheet.text(c + "Id"), kUuid));
    }
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(sheet.text("Data/Columns/0/WorksheetVarBody/Desc"), "the x");
    // A cut at 400 bytes would keep the first half of the two-byte last character, so 399 bytes
    // remain, one fewer than the limit the warning names.
    EXPECT_EQ(sheet.text("Data/Columns/1/WorksheetVarBody/Desc"), std::string(399, 'l'));
    EXPECT_EQ(sheet.integer("Data/Columns/0/WorksheetVarBody/Format/Value/NumDecPlaces"), 2);
    // 5 is the length of "caf\xC3\xA9" in bytes; it has only four characters.
    EXPECT_EQ(sheet.integer("Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/CharCt"), 5);
    EXPECT_EQ(sheet.integer("Data/Columns/1/WorksheetVarBody/Format/Value/CharCt"), 5);
    EXPECT_EQ(sheet.text("Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData/0"), "caf\xC3\xA9");
    EXPECT_EQ(sheet.integers("Data/Columns/3/WorksheetVarBody/Format/Value/TimeFmt14_DEP"),
              (std::vector<long long>{46314155, 0, 3801088}));
    EXPECT_EQ(sheet.integers("Data/Columns/4/WorksheetVarBody/Format/Value/TimeFmt"),
              (std::vector<long long>{1107894342, 220251137, 8418, 0, 3801135}));
    EXPECT_EQ(sheet.integers("Data/Columns/4/WorksheetVarBody/Format/Value/TimeFmt17_DEP"),
              (std::vector<long long>{2752680526, 180914, 3801135, 0}));
    // The missing value is written as Minitab's.
    EXPECT_EQ(json_real_value(sheet.at("Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData/1")),
              mtw19::kMissingValue);
}

// Written, then read back by our reader: names, labels, types, every value bit for bit.
TEST_F(Mtw19WriteTest, ReadsBackBitForBit) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("price", kTypeDouble, 8, 3);
    column("who", kTypeString, 20);
    column("day", kTypeDate);
    column("clock", kTypeTime);
    column("stamp", kTypeDateTime);
    // Values that lose bits when written with too few digits: one with more digits than a double
    // can hold, and 5e-324, the smallest positive double.
    const double awkward = 123456789.123456789, tiny = 5e-324;
    input.rows = {{awkward, "  lead", 45000.0, 0.1, 45000.000011574},
                  {tiny, "\xE2\x82\xAC uro", -1.0, 0.999988, 1.5},
                  {na, "", na, na, na},
                  {-0.0, "last", 3.0, 0.0, 2.0}};
    install_scripted_input(env, &input);
    var_at(env, 1)->label = const_cast<char *>("Who answered");
    var_at(env, 1)->label_length = 12;
    // Written as UTF-8 whatever the output encoding asked for.
    KR_SetOptionStrStr(handle, "out-encoding", "CP1252", 0);
    ASSERT_EQ(open_and_transfer(4), 0) << KR_GetErrorMsg(handle);

    // A second environment, so names, types and values can only come from the file and not from
    // what the writer still holds.
    const int reader = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(reader, 86, path.c_str()), 0) << KR_GetErrorMsg(reader);
    ASSERT_EQ(KR_ReadDict(reader), 5) << KR_GetErrorMsg(reader);
    const char *names[] = {"price", "who", "day", "clock", "stamp"};
    // In the order of the names: 6 for the double, 1 for the text, 7 for the date, 8 for the time
    // and 9 for the date with time.
    const int types[] = {6, 1, 7, 8, 9};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(KR_GetVarName(reader, i), names[i]);
        EXPECT_EQ(var_at(env_lookup(reader), i)->type, types[i]) << names[i];
    }
    EXPECT_STREQ(KR_GetVarLabel(reader, 1), "Who answered");
    ASSERT_EQ(KR_InitReadOnly(reader), 0);
    for (size_t r = 0; r < input.rows.size(); ++r) {
        ASSERT_EQ(KR_ReadRecord(reader), 0) << r;
        for (int i = 0; i < 5; ++i) {
            const ScriptedValue &want = input.rows[r][static_cast<size_t>(i)];
            if (i == 1) {
                // Zeroed for each row, so no text of an earlier row can be taken for this one's.
                char text[64] = {};
                const int n = KR_CopyVarDataStr(reader, i, text);
                // An empty text may come back as length 0 or as a negative result; both are
                // accepted.
                if (want.text.empty()) {
                    EXPECT_LE(n, 0);
                } else {
                    EXPECT_EQ(std::string(text), want.text);
                }
                continue;
            }
            // The record as the reader left it: the double in its slot and the missing flag.
            const Variable *v = var_at(env_lookup(reader), i);
            double got = 0;
            // The slot is found by the variable's offset in the record, and memcpy reads it
            // whatever its alignment.
            std::memcpy(&got, env_lookup(reader)->transfer.record_buffer + v->offset, 8);
            if (want.missing) {
                EXPECT_NE(v->missing_now, 0) << r << " " << i;
            } else {
                EXPECT_EQ(v->missing_now, 0);
                // Comparing as doubles would let -0.0 in the last row pass as 0.0; the bit
                // patterns differ.
                EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want.number)) << r << " " << i;
            }
        }
    }
    // A fifth read has to fail, which shows that the file holds no more than the four rows
    // written.
    EXPECT_NE(KR_ReadRecord(reader), 0);
    KR_CloseEnvironment(reader);
}

// Writing no records is a success and leaves a complete archive. On reading, the open succeeds as
// well, and the refusal comes only from KR_ReadDict.
TEST_F(Mtw19WriteTest, NoRecordsGiveAWorksheetTheReaderRefuses) {
    column("x", kTypeDouble);
    ASSERT_EQ(write(0), 0);
    const JsonDoc sheet(read_archive(path).data.at(4));
    EXPECT_EQ(sheet.integer("MaxRows_DEP"), 0);
    EXPECT_EQ(sheet.integer("Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/CellCt"), 0);
    const int reader = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(reader, 86, path.c_str()), 0);
    EXPECT_LT(KR_ReadDict(reader), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(reader)).find("Reading of Minitab Worksheet has been stopped since the file is empty."),
              std::string::npos)
        << KR_GetErrorMsg(reader);
    KR_CloseEnvironment(reader);
}

TEST_F(Mtw19WriteTest, AtMostFourThousandColumns) {
    std::vector<std::string> names;
    // Names count from v0 but the bracketed number in the warning counts from 1, so the one column
    // too many is [v4000][4001].
    for (int i = 0; i < 4001; ++i) column(("v" + std::to_string(i)).c_str(), kTypeDouble);
    // The row still has 4001 values, one per input column, although the last column is not
    // written.
    input.rows = {std::vector<ScriptedValue>(4001, ScriptedValue(1.0))};
    ASSERT_EQ(write(1), 0);
    EXPECT_TRUE(logged("Warning:Variable [v4000][4001] will be excluded from the transfer because Minitab supports only "
                       "worksheets with up to 4000 variables."));
    const JsonDoc sheet(read_archive(path).data.at(4));
    EXPECT_EQ(sheet.integer("MaxColumns_DEP"), 4000);
    EXPECT_EQ(json_array_size(sheet.at("Data/Columns")), 4000u);
}

TEST_F(Mtw19WriteTest, TheRecordPastTheLimitFailsAndTheFileGoes) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}, {3.0}};
    // With a limit of 2 the third record is the first one refused. The message keeps naming
    // 10000000, whatever limit is set here.
    mtw19_set_row_limit_for_testing(2);
    install_scripted_input(env, &input);
    ASSERT_EQ(KR_OpenOutFile(handle, 86, path.c_str()), 0);
    EXPECT_LT(KR_TransferAllRecords(handle), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("All records after 10000000 will be excluded"), std::string::npos)
        << KR_GetErrorMsg(handle);
    KR_CloseFiles(handle);
    // The limit is set without naming an environment, so it is put back before other tests write
    // worksheets.
    mtw19_set_row_limit_for_testing(0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Mtw19WriteTest, CreatorNamesTheLibraryForOtherCallersAndAnOldFileIsReplaced) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    std::FILE *old = std::fopen(path.c_str(), "wb");
    std::fputs("not a zip", old);
    std::fclose(old);
    // This option changes the creator: the first test, which leaves it alone, finds "Written by
    // Minitab", while here the text names the library and its version.
    KR_SetOption(handle, 9, 1, nullptr);
    ASSERT_EQ(write(1), 0);
    const JsonDoc meta(read_archive(path).data.at(1));
    EXPECT_EQ(meta.text("Worksheet/Creator"), std::string("survey worksheet written by Korrapin Ver. ") + KR_GetDLLVersion());
}

TEST_F(Mtw19WriteTest, AFullDeviceFailsTheClose) {
    column("x", kTypeDouble);
    for (int i = 0; i < 20000; ++i) input.rows.push_back({ScriptedValue(i * 1.000001)});
    // A Linux device that can be opened but fails writes with "no space left".
    path = "/dev/full";
    install_scripted_input(env, &input);
    // Whichever write meets the full device first fails the output, never reported as written.
    if (KR_OpenOutFile(handle, 86, path.c_str()) == 0) {
        // The result is not checked, because the failure may show up here or only later. In either
        // case the close has to report it.
        KR_TransferAllRecords(handle);
        EXPECT_NE(KR_CloseFiles(handle), 0);
    } else {
        EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("Minitab Worksheet/Project file v.19+(/dev/full)"),
                  std::string::npos);
    }
}

TEST(Mtw19Uuid, DistinctAndWellFormedOverManyCalls) {
    std::set<std::string> seen;
    // A UUID takes 36 characters and a terminating zero, 37 bytes in all.
    char buffer[40];
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(ddi_make_uuid(buffer), 0);
        seen.insert(buffer);
    }
    EXPECT_EQ(seen.size(), 100000u);
    // Only the last of the 100000 is matched against the pattern; the set above covers the others
    // for being distinct.
    EXPECT_TRUE(std::regex_match(std::string(buffer), kUuid));
}

}  // namespace
}  // namespace kr::test
