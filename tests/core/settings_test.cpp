// Numeric option codes, dictionary options, dataset information and the text, worksheet, cell,
// output and database settings exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_codes.h"
#include "core/option_slots.h"
#include "core/options.h"
#include "formats/sas/sas_settings.h"
#include "formats/sheets_db/db_driver.h"
#include "platform/encoder.h"
#include "platform/library_binding.h"
#include "korrapin.h"

namespace kr {
namespace {

std::vector<std::string> g_heard;

int capture(int, const char *text, int, int64_t) {
    g_heard.emplace_back(text);
    return 0;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        env->info_function = capture;
        env->info_enable = 5;
        env->info_categories[2] = 0xFFFFFFFFu;
    }
    void TearDown() override {
        KR_CloseEnvironment(handle);
        g_heard.clear();
    }
    bool heard(const std::string &part) const {
        for (const std::string &m : g_heard)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    // Two variables: a number and a date.
    void two_variables() {
        ASSERT_EQ(mem_var_arena_create(env, 2), 0);
        ASSERT_EQ(mem_general_arena_create(env), 0);
        ASSERT_EQ(var_list_alloc(env, 2), 0);
        Variable *a = var_at(env, 0);
        Variable *b = var_at(env, 1);
        var_set_name(env, a, "a");
        var_set_name(env, b, "b");
        a->type = kTypeDouble;
        b->type = kTypeDate;
    }

    int handle = -1;
    Environment *env = nullptr;
};

TEST_F(Settings, SlotCodesStoreNumbersAndTexts) {
    struct Case {
        int code;
        int value;
        int result;
        int slot;
        int64_t stored;
    };
    const Case cases[] = {
        {83, 40000, 0, 35, 32768}, {83, 32768, 0, 35, 32768}, {83, 100, 0, 35, 100},
        {64, 5, 0, 16, 5},         {227, -7, 0, 179, -7},     {15, 1, 0, 15, 1},
        {63, 9, -1, -1, 0},        {228, 9, -1, -1, 0},       {29, 9, -1, -1, 0},
        {-1, 9, -1, -1, 0},        {234, 9, -1, -1, 0},       {233, 9, 0, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KR_SetOption(handle, c.code, c.value, nullptr), c.result) << c.code;
        if (c.slot >= 0) {
            EXPECT_EQ(env->option_slots[c.slot], c.stored) << c.code;
        }
    }
    EXPECT_EQ(KR_SetOption(9999, 83, 1, nullptr), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(OptionSlots(env, 180, 1, nullptr), -1);

    ASSERT_EQ(KR_SetOption(handle, 129, 0, "12/31/2020"), 0);
    const char *first = option_text(env, 129);
    ASSERT_STREQ(first, "12/31/2020");
    ASSERT_EQ(KR_SetOption(handle, 129, 0, "12/31/2020"), 0);
    EXPECT_EQ(option_text(env, 129), first);  // an equal text keeps its copy
    ASSERT_EQ(KR_SetOption(handle, 129, 4, nullptr), 0);
    EXPECT_EQ(option_text(env, 129), nullptr);  // a number releases the text
    EXPECT_EQ(option_number(env, 129), 4);
}

TEST_F(Settings, DirectCodes) {
    const TextOptions &o = env->text_options;
    KR_SetOption(handle, 17, ';', nullptr);
    EXPECT_EQ(o.input_delimiter, ';');
    EXPECT_EQ(o.detect_delimiter, 0);
    KR_SetOption(handle, 17, 0, nullptr);
    EXPECT_EQ(o.detect_delimiter, 1);
    KR_SetOption(handle, 18, '\t', nullptr);
    EXPECT_EQ(o.output_delimiter, '\t');
    KR_SetOption(handle, 20, ' ', nullptr);
    EXPECT_EQ(o.output_quote, 0);
    KR_SetOption(handle, 22, 2, nullptr);
    EXPECT_EQ(o.mode, 1);
    KR_SetOption(handle, 22, 3, nullptr);
    EXPECT_EQ(o.mode, 5);
    KR_SetOption(handle, 24, 1, nullptr);
    EXPECT_EQ(env->transfer.transfer_mode, 1);
    {
        std::string caller_text = "book.xls";
        KR_SetOption(handle, 21, 7, caller_text.c_str());
    }
    EXPECT_NE(env->transfer.worksheet_check_text, nullptr);  // presence survives the caller's text
    EXPECT_EQ(env->transfer.worksheet_check_value, 7);
    EXPECT_EQ(KR_SetOption(handle, 23, 0, "Sheet2"), 0);  // kept until a worksheet opens
    EXPECT_STREQ(env->transfer.worksheet_settings.pending_sheet, "Sheet2");

    // "system" names no encoding: readers then choose the code page their format was written in.
    EXPECT_EQ(KR_SetOption(handle, 25, 0, "system"), 0);
    EXPECT_EQ(env->transfer.input_encoding_name, nullptr);
    EXPECT_TRUE(heard("Info:\tUser defined input encoding is set to:  [" + std::string(enc_system_charset())));
    EXPECT_EQ(KR_SetOption(handle, 25, 0, "cp437"), 0);
    EXPECT_STREQ(env->transfer.input_encoding_name, "CP437");
    EXPECT_EQ(KR_SetOption(handle, 25, 0, "no-such-codeset"), -1);
    EXPECT_EQ(env->transfer.input_encoding_name, nullptr);
    EXPECT_TRUE(heard("Error:\tInvalid paramater (input encoding name)  in 'set' command: no-such-codeset\n"
                      "Default codepage ("));
    EXPECT_EQ(KR_SetOption(handle, 26, 0, "latin1"), 0);
    EXPECT_STREQ(env->transfer.output_encoding_name, "LATIN1");
    EXPECT_EQ(KR_SetOption(handle, 26, 0, "bogus"), -1);
    EXPECT_TRUE(heard("Warning:Invalid paramater (output encoding name)  in 'set' command: bogus\nDefault codepage ("));

    EXPECT_EQ(KR_SetOption(handle, 28, 0, "/opt/xml/libxml2.so.2"), 0);
    EXPECT_STREQ(xml_library_name(), "/opt/xml/libxml2.so.2");
    EXPECT_EQ(KR_SetOption(handle, 28, 0, std::string(400, 'x').c_str()), -1);
    EXPECT_STREQ(xml_library_name(), "/opt/xml/libxml2.so.2");
    EXPECT_EQ(KR_SetOption(-5, 28, 0, nullptr), 0);  // taken before the handle
    EXPECT_STREQ(xml_library_name(), "libxml2.so.2");
}

TEST_F(Settings, TypeRequestsAndTheVariableExports) {
    EXPECT_EQ(KR_SetOption(handle, 232, 0, nullptr), -1);
    EXPECT_EQ(KR_GetTType(handle, 0), -1);
    two_variables();
    EXPECT_EQ(KR_SetOption(handle, 232, 0, nullptr), 0);
    EXPECT_GE(KR_SetTType(handle, 0, 5), 0);
    EXPECT_EQ(KR_GetTType(handle, 0), 5);
    EXPECT_EQ(KR_SetOption(handle, 232, 0, nullptr), 1);
    EXPECT_EQ(KR_SetOption(handle, 232, 2, nullptr), -1);
    EXPECT_EQ(KR_SetTType(handle, 0, 40), -1);
    EXPECT_EQ(KR_SetTType(handle, 2, 1), -1);

    EXPECT_EQ(KR_SetDictVarToString(handle, 1, 12), 0);
    const Variable *b = var_at(env, 1);
    EXPECT_EQ(b->type, kTypeString);
    EXPECT_EQ(b->print_width, 12);
    EXPECT_TRUE(b->flags & kVarDateAsString);
    EXPECT_EQ(KR_SetDictVarToString(handle, 5, 12), -1);

    EXPECT_EQ(KR_SetWksColWidth(handle, 1, 0x01020304), 0);
    int number = 1;
    unsigned char le[4] = {};
    EXPECT_EQ(KR_GetDatasetInfo(handle, 130, &number, le), 0);
    EXPECT_EQ(le[0], 4);
    EXPECT_EQ(le[3], 1);
    number = 9;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 130, &number, le), -11);
    EXPECT_EQ(KR_SetWksCellNote(handle, 0, "note two", 1), 0);
    EXPECT_STREQ(var_at(env, 0)->cell_notes[1], "note two");
    EXPECT_EQ(KR_SetWksCellNote(handle, 0, nullptr, 1), 0);
    EXPECT_EQ(var_at(env, 0)->cell_notes[1], nullptr);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 118, &number, nullptr), 0);
    EXPECT_EQ(number, 1);
}

TEST_F(Settings, TypeChangesFollowTheInputFormat) {
    two_variables();
    env->transfer.input_format_id = 22;  // an SPSS system file
    EXPECT_EQ(KR_SetOption(handle, 230, kTypeString, "A"), -2);
    EXPECT_TRUE(heard("Error:\tThe requested change of the type of variable [A] is not supported for the selected "
                      "input file format"));
    EXPECT_EQ(var_at(env, 0)->type, kTypeDouble);
    EXPECT_EQ(KR_SetOption(handle, 230, kTypeLong, "a"), 0);
    EXPECT_TRUE(heard("Info:\tThe type of variable [a] has been changed from [double] to [long]"));
    EXPECT_EQ(KR_SetOption(handle, 230, kTypeDateTime, "b"), 0);
    EXPECT_EQ(var_at(env, 1)->type_class, var_type_class_of(kTypeDateTime));
    EXPECT_EQ(KR_SetOption(handle, 230, 12, "b"), -2);
    EXPECT_EQ(KR_SetOption(handle, 230, kTypeString, "missing"), -1);
    EXPECT_TRUE(heard("Error:\tVariable [missing] was not found in the input file"));

    env->transfer.input_format_id = 18;  // delimited text takes any type
    EXPECT_EQ(KR_SetOption(handle, 230, kTypeString, "a"), 0);
    EXPECT_EQ(var_at(env, 0)->type, kTypeString);
    EXPECT_EQ(var_at(env, 0)->type_class, var_type_class_of(kTypeString));
}

TEST_F(Settings, DictionaryOptions) {
    struct Case {
        int code, value;
        const char *text;
        int result;
        uint32_t mask;
    };
    uint32_t before = env->info_categories[2];
    const Case cases[] = {
        {1, 1, "W", 0, before}, {1, 1, "ew", -6, before}, {1, 1, "", -6, before}, {1, 1, ",", -7, before},
        {1, 1, "e", 0, 15},     {1, 1, "v", 0, 0x3FFFFFFF}, {1, 1, "n", 0, 0},  {1, 1, "d", 0, 0xC0000000},
        {1, 1, "w", 0, 0x0FFFFFFF}, {1, 9, "x", -5, 0x0FFFFFFF}, {1, 1, nullptr, -5, 0x0FFFFFFF},
        {0, 0, nullptr, -5, 0x0FFFFFFF}, {18, 0, nullptr, -5, 0x0FFFFFFF},
        {5, 0, nullptr, 0, 0x0FFFFFFF},  {6, 0, nullptr, 0, 0x0FFFFFFF}, {7, 0, nullptr, 0, 0x0FFFFFFF},
        {8, 0, "cat", 0, 0x0FFFFFFF},    {9, 0, "df", 0, 0x0FFFFFFF},    {10, 0, nullptr, 0, 0x0FFFFFFF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KR_SetDictOption(handle, c.code, c.value, c.text), c.result) << c.code << " " << (c.text ? c.text : "-");
        EXPECT_EQ(env->info_categories[2], c.mask) << c.code << " " << (c.text ? c.text : "-");
    }
    int32_t one = 0x101, two = 2;
    EXPECT_EQ(KR_SetDictOption(handle, 1, 2, reinterpret_cast<const char *>(&one)), 0);
    EXPECT_EQ(env->info_categories[1], 1u);
    EXPECT_EQ(KR_SetDictOption(handle, 1, 3, reinterpret_cast<const char *>(&two)), 0);
    EXPECT_EQ(env->info_categories[0], 0u);

    EXPECT_EQ(KR_SetDictOption(handle, 16, 12, nullptr), 0);
    EXPECT_EQ(env->transfer.cases_accepted, 12.0);
    ASSERT_EQ(mem_general_arena_create(env), 0);
    EXPECT_EQ(KR_SetDictOption(handle, 15, 0, "Survey 2024"), 0);
    EXPECT_STREQ(env->transfer.file_label, "Survey 2024");
    EXPECT_EQ(KR_SetDictOption(handle, 15, 0, ""), 0);
    EXPECT_STREQ(env->transfer.file_label, "Survey 2024");
    env->transfer.encoding_error_counts[3] = 4;
    EXPECT_EQ(KR_SetDictOption(handle, 12, 0, nullptr), 0);
    EXPECT_EQ(env->transfer.encoding_error_counts[3], 0u);
    EXPECT_EQ(env->transfer.file_label, nullptr);

    EXPECT_EQ(KR_SetDictOption(-1, 1, 1, "e"), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_SetDictOption(100000, 1, 1, "e"), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_SetDictOption(handle + 1, 1, 1, "e"), -1);
}

TEST_F(Settings, DatasetInformation) {
    int number = 83;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 128, &number, nullptr), 32767);
    number = 150;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 128, &number, nullptr), -8);
    number = 40;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 128, &number, nullptr), 0);
    number = -3;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 128, &number, nullptr), -8);

    char name[8] = "orders";
    number = 0;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 2, &number, name), 0);
    EXPECT_EQ(number, 3);
    for (int item : {7, 99, 131, 135, -2, 3, 4, 6, 126, 127}) EXPECT_EQ(KR_GetDatasetInfo(handle, item, &number, name), -8) << item;
    // Item 134 answers whether the input asked that the optimisation pass be left out.
    number = -1;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 134, &number, name), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 0, &number, nullptr), -9);
    char *buffer_address = name;
    number = 8;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 1, &number, &buffer_address), -9);
    EXPECT_EQ(KR_GetDatasetInfo(handle, -1, nullptr, nullptr), 0);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 103, nullptr, nullptr), -1);
    EXPECT_EQ(KR_GetDatasetInfo(handle + 1, 103, &number, nullptr), -1);
    EXPECT_EQ(KR_GetDatasetInfo(-4, 103, &number, nullptr), -2);

    for (int i = 0; i < 14; ++i) env->transfer.encoding_error_counts[i] = static_cast<uint32_t>(1u << i);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 103, &number, nullptr), 0);
    EXPECT_EQ(number, 0xFF);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 111, &number, nullptr), 0);
    EXPECT_EQ(number, 0x3F00);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 110, &number, nullptr), 0);
    EXPECT_EQ(number, 0x40);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 120, &number, nullptr), 0);
    EXPECT_EQ(number, 0x100);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 121, &number, nullptr), 0);
    EXPECT_EQ(number, 100);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 129, &number, nullptr), 0);
    EXPECT_EQ(number, env->os_bits);

    char text[KR_INFO_TEXT_SIZE];
    EXPECT_EQ(KR_GetDatasetInfo(handle, 122, &number, text), 0);
    EXPECT_STREQ(text, enc_system_charset());
    number = 5;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 123, &number, const_cast<char *>("latin1")), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 124, &number, const_cast<char *>("no-such-codeset")), 0);
    EXPECT_EQ(number, 0);
    number = 7;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 125, &number, text), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(KR_GetDatasetInfo(handle, 133, &number, nullptr), 0);
    EXPECT_EQ(number, 0);
}

TEST_F(Settings, TextOptionExports) {
    const TextOptions &o = env->text_options;
    KR_TxtMaxCols(handle, 255);
    EXPECT_EQ(o.max_columns, 256);
    KR_TxtLookMaxLines(handle, -5);
    EXPECT_EQ(o.lines_examined, 0);
    int width = o.line_width;
    KR_TxtMaxLineWidth(handle, 100);
    EXPECT_EQ(o.line_width, width);
    KR_TxtMaxLineWidth(handle, 129);
    EXPECT_EQ(o.line_width, 129);
    KR_TxtQuoteChar(handle, ' ');
    EXPECT_EQ(o.input_quote, 0);
    EXPECT_EQ(o.output_quote, 0);
    KR_TxtReadVnames(handle, 3);
    EXPECT_EQ(o.detect_names_line, 0);
    EXPECT_EQ(o.names_line, 3);
    KR_TxtReadVnames(handle, -1);
    EXPECT_EQ(o.detect_names_line, 1);
    KR_TxtDelimiter(handle, '|');
    EXPECT_EQ(o.input_delimiter, '|');
    EXPECT_EQ(o.output_delimiter, '|');
    EXPECT_EQ(o.detect_delimiter, 0);
    KR_TxtDelimiter(handle, 0);
    EXPECT_EQ(o.detect_delimiter, 1);
    EXPECT_EQ(o.output_delimiter, '|');
    KR_TxtDateOrder(handle, 3);
    EXPECT_EQ(std::vector<int>(o.date_order, o.date_order + 4), (std::vector<int>{3, 0, 1, 2}));
    KR_TxtDateOrder(handle, 9);
    EXPECT_EQ(o.date_order[0], 3);
    KR_TxtDatePunct(handle, 0x12D);  // the low byte
    EXPECT_EQ(o.date_separator, '-');
    EXPECT_EQ(o.date_separator_set, 1);
    KR_TxtCenturyCutoff(handle, 1930);
    EXPECT_EQ(o.century_cutoff, 30);
    EXPECT_EQ(o.century_cutoff_full, 1930);
    KR_TxtCenturyCutoff(handle, 45);
    EXPECT_EQ(o.century_cutoff, 45);
    KR_TxtSetRange(handle, 2, 9, 1, 4);
    EXPECT_EQ(o.first_row, 2);
    EXPECT_EQ(o.last_row, 9);
    EXPECT_EQ(o.first_column, 1);
    EXPECT_EQ(o.last_column, 4);
    KR_TxtWritePrecision(handle, 15);
    EXPECT_EQ(o.write_precision, 15);
    KR_TxtMaxCols(9999, 3);  // a bad handle stores nothing and does not fail
}

TEST_F(Settings, WorksheetAndCellExportsWithoutAWorksheet) {
    KR_SetWksRange(handle, 5, 2, 0, 0);
    const int32_t *r = env->transfer.worksheet_range;
    EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{5, 2, 65535, 255}));
    EXPECT_EQ(env->transfer.worksheet_settings.range_open_end, 1);
    EXPECT_EQ(env->transfer.worksheet_settings.range_set, 1);
    env->transfer.worksheet_settings.range_set = 0;
    KR_SetWksRange(handle, 0, 0, -1, -1);
    EXPECT_EQ(env->transfer.worksheet_settings.range_set, 0);

    EXPECT_EQ(KR_SetWksRangeWithName(handle, "2!$B$3:D20"), 0);
    EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{2, 1, 19, 3}));
    EXPECT_EQ(env->transfer.worksheet_settings.pending_page, 1);
    EXPECT_EQ(KR_SetWksRangeWithName(handle, "Totals"), 0);  // a range name is resolved at open
    EXPECT_STREQ(env->transfer.worksheet_settings.pending_range, "Totals");
    EXPECT_EQ(KR_SetWksRangeWithName(handle, "A1:"), -1);
    EXPECT_EQ(KR_SetWksRangeWithName(handle, "autosense"), 0);
    EXPECT_EQ(env->transfer.worksheet_settings.range_set, 0);

    EXPECT_EQ(KR_SetWksPage(handle, 0), -1);
    EXPECT_EQ(KR_SetWksPage(handle, 2), 0);
    EXPECT_EQ(KR_GetWksNPages(handle), 0);
    char buffer[KR_WKS_TEXT_SIZE] = "abc";
    EXPECT_EQ(KR_GetWksPageName(handle, 3, buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(KR_GetWksRangeName(handle, 0, buffer), -1);
    KR_SetWksNameRow(handle, 1, 0);
    EXPECT_EQ(KR_GetWksNameStat(handle), 1);
    KR_SetWksReadFromBottom(handle, 1);
    KR_SetWksReadFromBottom(handle, -1);
    EXPECT_EQ(env->transfer.worksheet_settings.read_from_bottom, 1);
    KR_SetWksUseNullCol(handle, 1);
    EXPECT_EQ(option_number(env, kOptWksReadBlankColumns), 1);
    KR_SetWksReadMode(handle, 1);
    EXPECT_EQ(env->worksheet_read_mode, 1);

    env->transfer.output_format_id = 54;
    EXPECT_EQ(KR_WriteWksText(handle, "x", 0, 0), -1);
    EXPECT_EQ(KR_WriteVnames(handle), -1);

    unsigned char status[4] = {9, 9, 9, 9};
    EXPECT_EQ(KR_CellGetDataVB(9999, 0, 0, buffer, status), -99.0);
    EXPECT_EQ(std::vector<int>(status, status + 4), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(KR_CellGetDataVB(handle, 0, 0, buffer, status), -99.0);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(KR_CellGetNRowsInSheet(handle, 0), -2);
    unsigned char widths[256];
    EXPECT_EQ(KR_CellGetColWidths(handle, widths), -1);
}

TEST_F(Settings, OutputSettings) {
    KR_SetSasStyle(handle, 0x101);
    KR_SetSasStyle(handle, 0x104);
    EXPECT_EQ(env->transfer.output_kind & 0xF0, 0x50);
    EXPECT_EQ(g_sas_output_style, 4);
    KR_SetSasStyle(handle, 2);
    EXPECT_EQ(env->transfer.sas6_style, 2);
    KR_PreserveCase(handle, 7);
    EXPECT_EQ(opt_var_case_cs(env), 2);
    KR_PreserveCase(handle, 0);
    EXPECT_EQ(opt_var_case_cs(env), 0);
    EXPECT_EQ(KR_ComplexFileGet(handle), 0);
    KR_ComplexFileSet(handle, 1);
    EXPECT_EQ(KR_ComplexFileGet(handle), 1);
    struct Release {
        int value, release;
    };
    for (Release c : {Release{2, 111}, Release{1, 108}, Release{5, 108}, Release{-1, 105}, Release{0, 110}}) {
        KR_SetStataVer4(handle, c.value);
        EXPECT_EQ(env->transfer.stata_release, c.release) << c.value;
    }
    KR_SetOutputOptions(handle, 22, 0x400);
    EXPECT_EQ(env->transfer.binary_byte_order, 1);
    KR_SetOutputOptions(handle, 9, 0x400);
    EXPECT_EQ(env->transfer.gauss_v96, 1);
    KR_SetOutputOptions(handle, 35, 0);
    EXPECT_EQ(env->transfer.old_version, 1);
    KR_SetOutputOptions(handle, 18, 0);
    EXPECT_EQ(env->text_options.write_precision, 15);
}

TEST_F(Settings, DatabaseParameters) {
    EXPECT_EQ(KR_DBSetParm(handle, 3, 0, "host"), 0);
    EXPECT_STREQ(KR_DBGetParm(handle, 1, 0), "host");
    EXPECT_EQ(KR_DBSetParm(handle, 4, 0, "x"), -1);
    EXPECT_EQ(KR_DBSetParm(handle, 1, 13, "x"), -1);
    EXPECT_EQ(KR_DBSetParm(9999, 1, 0, "x"), KR_ERR_BAD_HANDLE);

    EXPECT_EQ(KR_DBSetParm(handle, 1, 8, "utf-16le"), 0);
    EXPECT_EQ(KR_DBGetParm(handle, 1, 8), nullptr);
    EXPECT_TRUE(heard("LIB: DB SESSION ENCODING utf-16le will  not be set since it is a standard one."));
    EXPECT_EQ(KR_DBSetParm(handle, 1, 8, "no-such-codeset"), -1);
    EXPECT_TRUE(heard("Error:\tRequested database encoding \"no-such-codeset\" is not supported, switching to Unicode mode"));
    EXPECT_EQ(KR_DBSetParm(handle, 1, 8, "latin1"), 0);
    EXPECT_STREQ(KR_DBGetParm(handle, 1, 8), "latin1");
    EXPECT_EQ(KR_DBSetParm(handle, 1, 9, "WIDE"), 0);
    EXPECT_EQ(env->input_driver->wide_characters, 1);
    EXPECT_EQ(KR_DBSetParm(handle, 1, 11, "sales"), 0);
    EXPECT_TRUE(heard("Info:\tThe current schema will be set to [sales]"));

    char buffer[16];
    EXPECT_EQ(KR_DBSetParm(handle, 2, 1, "abcd"), 0);
    EXPECT_EQ(KR_DBGetParmVB(handle, 2, 1, buffer, 6), 4);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(KR_DBSetParm(handle, 2, 1, "abcde"), 0);
    EXPECT_EQ(KR_DBGetParmVB(handle, 2, 1, buffer, 6), -1);
    EXPECT_EQ(KR_DBGetParm(handle, 1, 13), nullptr);
    EXPECT_EQ(KR_DBGetParmVB(handle, 1, 13, buffer, 6), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(KR_DBSetParm(handle, 1, 0, ""), 0);
    EXPECT_EQ(KR_DBGetParm(handle, 1, 0), nullptr);

    // The password reaches the driver block but no getter and no message.
    g_heard.clear();
    EXPECT_EQ(KR_SetOptionStrStr(handle, "password", "s3cret", 0), 0);
    EXPECT_STREQ(env->input_driver->parameters[2], "s3cret");
    EXPECT_EQ(KR_DBGetParm(handle, 1, 2), nullptr);
    EXPECT_EQ(KR_DBGetParmVB(handle, 1, 2, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    for (const std::string &m : g_heard) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;

    char source_name[KR_DB_SOURCE_TEXT_SIZE] = "x", description[KR_DB_SOURCE_TEXT_SIZE] = "y";
    EXPECT_EQ(KR_DBGetSourceEx(handle, 0, source_name, description, 1), -1);
    EXPECT_STREQ(source_name, "");
    EXPECT_STREQ(description, "");
    EXPECT_EQ(KR_DBReadSources(handle, 25), -1);
    EXPECT_EQ(KR_GetQualifiedTname(handle, "orders"), nullptr);

    void *block = KR_AllocMemory(4, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(block)[31], 0);
    KR_FreeMemory(block);
    EXPECT_EQ(KR_AllocMemory(SIZE_MAX / 2, 4), nullptr);
}

}  // namespace
}  // namespace kr
