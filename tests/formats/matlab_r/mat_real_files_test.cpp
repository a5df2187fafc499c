// Tables, timetables and categorical arrays as MATLAB itself writes them, and arrays as Octave
// writes them (tests/data/mat), read through the library's interface: each member's variables and
// the values the program holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korrapin.h"

namespace kr {
namespace {

const std::string kFile = KR_TEST_DATA_DIR "/mat/test_tables_v7.mat";

struct Member {
    const char *name;
    const char *variables;          // names joined by commas
    std::vector<const char *> rows;  // values as text joined by commas, "" for missing
};

// The member's variables and records, each as one line of comma-joined texts.
std::vector<std::string> read_member(const char *member, std::string &variables, const std::string &file = kFile) {
    std::vector<std::string> rows;
    const int h = KR_OpenEnvironment();
    EXPECT_EQ(KR_OpenInputFile(h, 29, file.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_SetMember(h, member), 0) << KR_GetErrorMsg(h);
    const int n = KR_ReadDict(h);
    EXPECT_GE(n, 0) << KR_GetErrorMsg(h);  // an empty table has no variables
    KR_UseGFormat(h, 1);
    for (int i = 0; i < n; ++i) variables += (i > 0 ? "," : "") + std::string(KR_GetVarName(h, i));
    if (n > 0 && KR_InitReadOnly(h) == 0) {
        char buffer[256];
        while (KR_ReadRecord(h) == 0) {
            std::string row;
            for (int i = 0; i < n; ++i) {
                KR_CopyVarDataStr(h, i, buffer);
                std::string text = buffer;
                text.erase(text.find_last_not_of(' ') + 1);  // numbers come padded to their print width
                row += (i > 0 ? "," : "") + text;
            }
            rows.push_back(row);
        }
    }
    KR_CloseEnvironment(h);
    return rows;
}

// The members' variables and records.
template <size_t N>
void expect_members(const Member (&members)[N], const std::string &file = kFile) {
    for (const Member &m : members) {
        SCOPED_TRACE(m.name);
        std::string variables;
        const std::vector<std::string> rows = read_member(m.name, variables, file);
        EXPECT_EQ(variables, m.variables);
        EXPECT_EQ(rows, std::vector<std::string>(m.rows.begin(), m.rows.end()));
    }
}

// Members MATLAB writes without some of their data: the row times of timetables made with a
// start time and a time step or a sample rate (computed from the start and the step), and empty
// objects, whose missing properties take the class defaults stored last in the file. A
// categorical of three dimensions gives a record per element.
TEST(MatRealFiles, RegularTimetablesAndEmptyObjectsRead) {
    const Member members[] = {
        {"timetable_from_sample_rate", "Time,data1", {"0,1", "0.0001,2", "0.0002,3"}},
        {"timetable_from_duration", "Time,data1", {"0,1", "1,2", "2,3"}},
        {"timetable_from_starttime_duration", "Time,data1", {"10,1", "11,2", "12,3"}},
        {"timetable_from_starttime_datetime", "Time,data1",
         {"1/1/2020 00:00:00,1", "1/1/2020 00:00:01,2", "1/1/2020 00:00:02,3"}},
        // Steps of three calendar months.
        {"timetable_from_starttime_calendarDuration", "Time,data1",
         {"1/1/2020 00:00:00,1", "4/1/2020 00:00:00,2", "7/1/2020 00:00:00,3"}},
        {"timetable_empty", "Time", {}},
        {"table_empty", "", {}},
        {"cat_empty", "Codes,CategoricalNames", {}},
        {"cat_3D", "Codes,CategoricalNames",
         {"3,yes", "3,yes", "2,no", "2,no", "1,maybe", "1,maybe", "3,yes", "3,yes", "2,no", "2,no", "1,maybe", "1,maybe"}},
    };
    expect_members(members);
}

// Tables whose every column holds what a dataset cannot (cells of structs and of objects of a
// class of the user's, a cell of a number, a text and a datetime) fail with the variables named;
// the file's other members read on.
TEST(MatRealFiles, TablesOfUnreadableColumnsFailAlone) {
    for (const char *member : {"table_with_objects", "table_from_cell"}) {
        SCOPED_TRACE(member);
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 29, kFile.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_SetMember(h, member), 0);
        EXPECT_EQ(KR_ReadDict(h), -1);
        EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("779"), std::string::npos) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
    }
    std::string variables;
    EXPECT_EQ(read_member("table_with_attrs", variables), (std::vector<std::string>{"1,one", "2,two"}));
    EXPECT_EQ(variables, "ID,Label");
}

// Every block of the objects' property list takes a number, the empty ones of objects without
// properties too: numbered otherwise, every member after the first such object fails.
TEST(MatRealFiles, TablesTimetablesAndCategoricalsReadWithMatlabsValues) {
    const Member members[] = {
        {"table_numeric", "Var1,Var2", {"1.1,4.4", "2.2,5.5", "3.3,6.6"}},
        {"table_strings", "Var1", {"apple", "banana", "cherry"}},
        {"table_nan", "Var1,Var2", {"1.1,A", ",", "3.3,C"}},
        {"table_var_names", "X,Y", {"10,100", "20,200", "30,300"}},
        {"table_row_names", "rownames,Col1,Col2", {"R1,1,4", "R2,2,5", "R3,3,6"}},
        // Row times as datetimes, a duration column in seconds.
        {"table_time", "Time,Duration", {"1/1/2020 00:00:00,30", "1/2/2020 00:00:00,60", "1/3/2020 00:00:00,90"}},
        {"timetable_datetime", "Time,data1", {"1/1/2023 00:00:00,1", "1/2/2023 00:00:00,2", "1/3/2023 00:00:00,3"}},
        // Row times as durations.
        {"timetable_duration", "Time,data1", {"10,1", "20,2", "30,3"}},
        {"cat_missing", "Codes,CategoricalNames", {"1,cat", ",", "2,dog", "3,mouse"}},
    };
    expect_members(members);
}

// Octave counts a character array of three or four characters four bytes longer than it is:
// compressed, that element's stream ends short of its tag; uncompressed and last, the file does.
// Both read as Octave loads them, and the members after the short ones too.
TEST(MatRealFiles, OctaveCharacterArraysCountedFourBytesLongRead) {
    const Member compressed[] = {
        {"sex", "col0", {"M", "F", "M"}},
        {"code", "col0", {"ab", "cd"}},
        {"x", "col0", {"1.5", "", "3"}},
        {"word", "col0", {"abc"}},
    };
    expect_members(compressed, KR_TEST_DATA_DIR "/mat/octave_char_tag_four_bytes_long_v7.mat");
    const Member plain[] = {
        {"x", "col0", {"1.5", "", "3"}},
        {"sex", "col0", {"M", "F", "M"}},
    };
    expect_members(plain, KR_TEST_DATA_DIR "/mat/octave_char_tag_four_bytes_long_v6.mat");
}

}  // namespace
}  // namespace kr
