// The R reader through the exports: first bytes, the object table and members, and the
// dictionaries and records of the objects.
#include "formats/matlab_r/rda_read.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/dictionary.h"
#include "core/option_slots.h"
#include "formats/registry.h"
#include "support/message_capture.h"
#include "support/rds_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::RdsBuilder;

// Each test writes its stream to a real file in the temporary directory and drives the reader
// through the exported calls, in the order open, select a member, read the dictionary, start
// reading, read records. The handle, the environment and the captured messages come from the base
// fixture.
struct RdaRead : test::MessageEnv {
    test::TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of that statement, before
    // the caller can open the path. Binary mode keeps the newline bytes of the signatures as they
    // are.
    std::string write(const std::string &name, const std::string &bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    int open(int id, const std::string &name, const std::string &bytes) {
        return KR_OpenInputFile(handle, id, write(name, bytes).c_str());
    }
    std::string error() const { return KR_GetErrorMsg(handle); }
};

// A workspace: df (data frame of x = 1:2), f (factor), s (character vector), fn (a closure).
std::string sample_workspace(RdsBuilder::Form form) {
    RdsBuilder b(form);
    // The ASCII sample carries a version 2 header and the other forms version 3, so a test that
    // loops over the forms covers both headers.
    b.workspace_header(form == RdsBuilder::Form::ascii ? 2 : 3);
    // Symbols: 1 df, 2 names, 3 row.names, 4 class, 5 f, 6 levels, 7 s, 8 fn.
    b.flags(2, false, true).sym("df");
    // A list (type 19) of one column, with the attribute and object bits set. The attributes
    // follow the items, so names, row.names and class come after the integers.
    b.flags(19, true, false, 0, true).i(1).ints({10, 20});
    b.attribute("names").strings({"x"});
    // R's compact row names: the integer NA (INT_MIN) and then the negated row count, so -2 stands
    // for two automatic rows.
    b.flags(2, false, true).sym("row.names").ints({INT_MIN, -2});
    // This nil ends the attribute list of df only. The workspace itself is a pair list that goes
    // on with the next tagged cell.
    b.flags(2, false, true).sym("class").strings({"data.frame"}).nil();
    b.flags(2, false, true).sym("f");
    b.ints({1, 2, 1}, true).attribute("levels").strings({"lo", "hi"});
    // Symbols are numbered in the order in which they first appear, and ref(4) is "class", written
    // with df above. A new symbol put in before it shifts the number, and the factor would get
    // another attribute instead of its class.
    b.flags(2, false, true).ref(4).strings({"factor"}).nil();
    b.flags(2, false, true).sym("s").strings({"a", "b"});
    // The closure has the global environment (253), nil formals and a nil body. It is a valid
    // object that holds no data, so the members listed must leave it out.
    b.flags(2, false, true).sym("fn").flags(3, false, true).i(253).nil().nil();
    b.nil();
    return b.bytes;
}

TEST_F(RdaRead, FirstBytesThatAreRefused) {
    const std::string gz_text = test::gzip_bytes("This is no R file at all");
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"RDA1\nA\n", "This version of RData files are not yet supported."},
        {"RDB2\nB\n", "This version of RData files are not yet supported."},
        {"", "This version of RData files are not yet supported."},
        {gz_text, "The input file is compressed."},
        {"This is text", "The signature of the input file was not recognized."},
        // bzip2 and xz streams cut short, and such a stream of no R file.
        {"BZh91AY&SY", "The signature of the input file was not recognized."},
        {std::string("\xFD" "7zXZ\0\0\0", 8), "The signature of the input file was not recognized."},
        {test::bzip2_bytes("This is no R file at all"), "The signature of the input file was not recognized."},
        {test::xz_bytes("This is no R file at all"), "The signature of the input file was not recognized."},
        {test::xz_bytes("RDX3\n").substr(0, 20), "The signature of the input file was not recognized."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(open(51, "bad.rdata", c.bytes), -1);
        EXPECT_NE(error().find(c.message), std::string::npos) << error();
        // A refused open must leave no reader state behind. The next case opens on the same
        // handle.
        EXPECT_EQ(env->transfer.input_state, nullptr);
    }
    EXPECT_TRUE(saw("Error:\tUnsupported version of RData file"));
}

TEST_F(RdaRead, WorkspaceListsUsableObjectsInOrder) {
    for (auto form : {RdsBuilder::Form::xdr, RdsBuilder::Form::ascii}) {
        ASSERT_EQ(open(51, "ws.rdata", sample_workspace(form)), 0) << error();
        // Four objects are in the stream and three are members: fn is parsed but not counted.
        ASSERT_EQ(KR_ReadMembers(handle), 3);
        char name[kMemberNameSize];
        const char *names[] = {"df", "f", "s"};
        const int kinds[] = {1, 2, 4};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(KR_GetMemberName(handle, k, name), 0);
            EXPECT_STREQ(name, names[k]);
            EXPECT_EQ(rda_member_kind(env, k), kinds[k]);
        }
        // The failed selection also leaves nothing selected, which is why the dictionary call that
        // follows is refused.
        EXPECT_EQ(KR_SetMember(handle, "F"), -1) << "names are case-sensitive";
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_NE(error().find("The object to be transferred was not selected."), std::string::npos);
        caller_kind(env) = 1;  // the family's front ends: the first member is read
        // The data frame has one column but gives two variables: a row variable at index 0, then x
        // at index 1.
        EXPECT_EQ(KR_ReadDict(handle), 2) << error();
        EXPECT_STREQ(KR_GetVarName(handle, 1), "x");
        // Back to the kind under which a dictionary without a selected member was refused above,
        // so that the selection of f is what counts from here.
        caller_kind(env) = 0;
        ASSERT_EQ(KR_SetMember(handle, "f"), 0);
        int kind = -1;
        EXPECT_EQ(KR_GetDatasetInfo(handle, 3, &kind, nullptr), 0);
        EXPECT_EQ(kind, 2) << "the dataset information names the selected object's kind";
        // Selecting f replaces the dictionary already built for df. A factor on its own has no row
        // variable, so the count is 1 and its name is at index 0.
        ASSERT_EQ(KR_ReadDict(handle), 1);
        EXPECT_STREQ(KR_GetVarName(handle, 0), "f") << "a workspace object gives its name";
        KR_CloseFiles(handle);
    }
}

TEST_F(RdaRead, WorkspaceWithoutDataHasNoMembers) {
    RdsBuilder b;
    b.workspace_header(3);
    b.flags(2, false, true).sym("fn").flags(3, false, true).i(253).nil().nil();
    b.nil();
    // The stream parses to its end, yet the open itself fails, because no object in it can be
    // transferred.
    EXPECT_EQ(open(51, "fn.rdata", b.bytes), -1);
    EXPECT_EQ(error(),
              "The input RData file contains 0 members available for transfer, please check the log for further "
              "details (0)");
}

TEST_F(RdaRead, TruncatedTreeFailsTheOpen) {
    const std::string bytes = sample_workspace(RdsBuilder::Form::xdr);
    // The stream ends in three nils of four bytes: the closure's formals and body, and the end of
    // the workspace. Nine bytes less cut into the formals, after df, f and s are complete, and
    // still none of them is offered.
    EXPECT_EQ(open(51, "cut.rdata", bytes.substr(0, bytes.size() - 9)), -1);
    EXPECT_NE(error().find("Processing RData file dictionary was stopped because of the error (18)"),
              std::string::npos)
        << error();
}

// A single object is selected at open and named after the file.
TEST_F(RdaRead, SingleObjectReadsWithoutChoice) {
    RdsBuilder b;
    b.object_header(3);
    b.reals({1.5, NAN, 3}, true).attribute("label").strings({"Weight"}).nil();
    ASSERT_EQ(open(87, "weights.rds", b.bytes), 0) << error();
    ASSERT_EQ(KR_ReadDict(handle), 1) << error();
    // The variable does not take the file's name: a vector without names gets a numbered column
    // name, where a workspace object gives its own.
    EXPECT_STREQ(KR_GetVarName(handle, 0), "col_0");
    EXPECT_STREQ(KR_GetVarLabel(handle, 0), "Weight") << "without names the label is the variable's";
    ASSERT_EQ(KR_InitReadOnly(handle), 0) << error();
    double values[3];
    int classes[3];
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(KR_ReadRecord(handle), 0);
        void *value = nullptr;
        KR_GetVarData(handle, 0, &value, &classes[r]);
        values[r] = *static_cast<double *>(value);
    }
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    EXPECT_EQ(values[0], 1.5);
    // Class 1 marks the missing value in the second row. The value pointer is still set for it, as
    // the loop above reads through it for every row.
    EXPECT_EQ(classes[1], 1);
    EXPECT_EQ(values[2], 3);
    // The rewind is made after the end of data was reached, so it must also clear that state.
    ASSERT_EQ(KR_RestorePosn(handle), 0);
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    void *value = nullptr;
    int cls = 0;
    KR_GetVarData(handle, 0, &value, &cls);
    EXPECT_EQ(*static_cast<double *>(value), 1.5) << "the rewind restarts at row 0";
}

// A text longer than the variable's width (32,767 bytes at most) is cut on a character
// boundary with one warning for the variable, in the big-endian and the native little-endian
// forms alike; the texts after it arrive whole.
TEST_F(RdaRead, OverLongTextIsCutOnACharacterWithOneWarning) {
    for (RdsBuilder::Form form : {RdsBuilder::Form::xdr, RdsBuilder::Form::native}) {
        SCOPED_TRACE(form == RdsBuilder::Form::xdr ? "xdr" : "native");
        // Both forms run on one fixture. Without this the warning of the first form would be
        // counted again in the second.
        messages.clear();
        std::string wide;
        for (int k = 0; k < 17000; ++k) wide += "\xE2\x82\xAC";  // 51,000 bytes of the euro sign
        RdsBuilder b(form);
        b.workspace_header(form == RdsBuilder::Form::native ? 2 : 3);
        b.flags(2, false, true).sym("s").strings({"short", wide, std::string(40000, 'x'), "end"});
        b.nil();
        ASSERT_EQ(open(51, "long.RData", b.bytes), 0) << error();
        ASSERT_EQ(KR_SetMember(handle, "s"), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        ASSERT_EQ(KR_InitReadOnly(handle), 0) << error();
        std::vector<std::string> got;
        // The loop stops at the end of data and at an error alike, so the count of four texts
        // below is what proves that no row was lost.
        while (KR_ReadRecord(handle) == 0) {
            void *value = nullptr;
            int cls = 0;
            KR_GetVarData(handle, 0, &value, &cls);
            got.emplace_back(static_cast<const char *>(value));
        }
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], "short");
        // The width of 32767 bytes holds 10922 characters of three bytes, 32766 bytes in all, and
        // the one byte left over is not filled with part of a character. The trimmed count in the
        // warning follows: 51000 - 32766 = 18234.
        EXPECT_EQ(got[1], wide.substr(0, 32766));  // 10,922 whole characters
        EXPECT_EQ(got[2], std::string(32767, 'x'));
        EXPECT_EQ(got[3], "end");
        EXPECT_TRUE(saw("Warning: Trimming 18234 bytes from the end of over-limit text - row: 2 - variable: s "
                        "(its width is 32767 bytes)."))
            << all_messages();
        // The third text loses 40000 - 32767 = 7233 bytes as well, but the variable has already
        // been reported, so one warning is expected for two cut rows.
        size_t warnings = 0;
        for (const auto &m : messages) warnings += m.text.find("Trimming") != std::string::npos;
        EXPECT_EQ(warnings, 1u);
        KR_CloseFiles(handle);
    }
}

// Columns with Stata display formats (Hmisc's import): %td days and %tc milliseconds since
// 1960-01-01, %tcHH a time of day; a format without '%' is passed over.
TEST_F(RdaRead, StataFormatsGiveDatesAndTimes) {
    RdsBuilder b;
    b.object_header(3).flags(19, true).i(4);
    b.ints({0, 366}, true).attribute("format").strings({"%tdD_m_Y"}).nil();
    b.reals({0, 86400000.0 * 1.5}, true).attribute("format").strings({"%tc"}).nil();
    b.reals({3600000.0, 0}, true).attribute("format").strings({"%tcHH:MM"}).nil();
    b.reals({1, 2}, true).attribute("format").strings({"F8.2"}).nil();
    b.attribute("names").strings({"d", "dt", "t", "plain"});
    b.attribute("row.names").ints({INT_MIN, -2});
    b.attribute("class").strings({"data.frame"}).nil();
    ASSERT_EQ(open(87, "stata.rds", b.bytes), 0) << error();
    // Four columns and the row variable in front of them, whose values are the row numbers 1 and 2
    // in the expected rows below.
    ASSERT_EQ(KR_ReadDict(handle), 5) << error();
    const int types[] = {4, 7, 9, 8, 6};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(var_at(env, k)->type, types[k]) << k;
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    // 21916 is the day number delivered for 1960-01-01, where the Stata counts start. The %td
    // value 366 adds 366 days, the %tc value of 129600000 ms adds 1.5 days, and the time of day
    // 3600000 ms becomes 1/24 of a day with no start date added.
    const double first[] = {1, 21916, 21916, 1.0 / 24, 1};
    const double second[] = {2, 21916 + 366, 21917.5, 0, 2};
    for (const double *row : {first, second}) {
        ASSERT_EQ(KR_ReadRecord(handle), 0);
        for (int k = 0; k < 5; ++k) {
            void *value = nullptr;
            int cls = 0;
            KR_GetVarData(handle, k, &value, &cls);
            EXPECT_DOUBLE_EQ(*static_cast<double *>(value), row[k]) << k;
        }
    }
}

// foreign's label table by position: one set per data column, or the build fails with 420.
TEST_F(RdaRead, PositionalLabelTable) {
    const auto frame = [](int sets) {
        RdsBuilder b;
        b.object_header(3).flags(19, true).i(1).ints({1, 2});
        b.attribute("names").strings({"x"});
        b.attribute("row.names").ints({INT_MIN, -2});
        b.attribute("val.labels").strings({"lab"});
        // The outer list has no names attribute, so its sets can be matched to columns only by
        // position. The names inside each set are the label texts, and the integers are the values
        // they belong to.
        b.attribute("label.table").flags(19).i(sets);
        for (int k = 0; k < sets; ++k) b.ints({1, 2}, true).attribute("names").strings({"One", "Two"}).nil();
        b.attribute("class").strings({"data.frame"}).nil();
        return b.bytes;
    };
    ASSERT_EQ(open(87, "pos.rds", frame(1)), 0) << error();
    ASSERT_EQ(KR_ReadDict(handle), 2) << error();
    // Index 0 is the row variable, so the labelled column x is at 1.
    const Variable *x = var_at(env, 1);
    ASSERT_EQ(x->label_count, 2);
    EXPECT_STREQ(x->labels[1].label, "Two");
    EXPECT_STREQ(x->label_set_name, "lab");
    EXPECT_TRUE(saw("Info:\tAssuming that value labels were written by foreign package."));
    KR_CloseFiles(handle);
    // Two sets for one data column: the open accepts the file, and the mismatch shows only when
    // the dictionary is built.
    ASSERT_EQ(open(87, "pos2.rds", frame(2)), 0);
    EXPECT_EQ(KR_ReadDict(handle), -1);
    EXPECT_NE(error().find("Korrapin failed to parse value labels ."), std::string::npos) << error();
}

TEST_F(RdaRead, HostileObjectsEndWithCodes) {
    // Returns the error text of the dictionary step, or an empty string when the dictionary was
    // built. A failed open gets a prefix, so it cannot pass for success, and the text is fetched
    // before the files are closed.
    const auto dict_error = [&](const std::string &bytes) {
        if (open(87, "x.rds", bytes) != 0) return std::string("open: ") + error();
        const int r = KR_ReadDict(handle);
        std::string e = r < 0 ? error() : "";
        KR_CloseFiles(handle);
        return e;
    };
    // A 0-row matrix, and a dim above the data.
    RdsBuilder empty;
    empty.object_header(3).ints({}, true).attribute("dim").ints({0, 2}).nil();
    EXPECT_NE(dict_error(empty.bytes).find("No transferable variables were found."), std::string::npos);
    RdsBuilder above;
    // The dim asks for 3 x 2 = 6 elements and the vector has 2.
    above.object_header(3).ints({1, 2}, true).attribute("dim").ints({3, 2}).nil();
    EXPECT_NE(dict_error(above.bytes).find("error (71)"), std::string::npos);
    RdsBuilder complex;
    complex.object_header(3).flags(15).i(1).d(1).d(2);
    EXPECT_NE(dict_error(complex.bytes).find("does not support COMPLEX VECTORs."), std::string::npos);

    // POSIXlt lists with fewer than six components, or without one of the six.
    const auto posixlt = [](const std::vector<std::string> &names) {
        RdsBuilder b;
        b.object_header(3).flags(19, true).i(1);
        b.flags(19, true).i(static_cast<int32_t>(names.size()));
        // Every component holds one value, to agree with the single row that the compact row names
        // below declare.
        for (size_t k = 0; k < names.size(); ++k) b.reals({1});
        b.attribute("names").strings(names);
        b.attribute("class").strings({"POSIXlt", "POSIXt"}).nil();
        b.attribute("names").strings({"t"});
        b.attribute("row.names").ints({INT_MIN, -1});
        b.attribute("class").strings({"data.frame"}).nil();
        return b.bytes;
    };
    EXPECT_NE(dict_error(posixlt({"sec", "min", "hour", "mday", "mon"})).find("error (92)"), std::string::npos);
    EXPECT_TRUE(saw_containing("the named list contains less than 6 vectors"));
    // Seven components pass the count, but "year" is not among them, so the check by name fails
    // with a code of its own.
    EXPECT_NE(dict_error(posixlt({"sec", "min", "hour", "mday", "mon", "wday", "yday"})).find("error (94)"),
              std::string::npos);
    EXPECT_EQ(dict_error(posixlt({"sec", "min", "hour", "mday", "mon", "year"})), "");

    // Factor codes 0, -5 and past the levels, read as text.
    env->option_slots[option_slot_index(kOptFactorAsString)] = 1;
    // With two levels the valid codes are 1 and 2, so 3 is the first one past the end. Row 1 has
    // the valid code 1 and must read, which shows that the bad code is met only when its own row
    // is reached.
    for (int32_t code : {0, -5, 3}) {
        RdsBuilder f;
        f.object_header(3).ints({1, code}, true).attribute("levels").strings({"a", "b"});
        f.attribute("class").strings({"factor"}).nil();
        ASSERT_EQ(open(87, "f.rds", f.bytes), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1);
        ASSERT_EQ(KR_InitReadOnly(handle), 0);
        EXPECT_EQ(KR_ReadRecord(handle), 0);
        EXPECT_LT(KR_ReadRecord(handle), 0) << code;
        // The end of data also returns a negative value, so the error number is what tells a
        // refused code from a missing row.
        EXPECT_NE(error().find("error (49)"), std::string::npos) << error();
        KR_CloseFiles(handle);
    }
}

}  // namespace
}  // namespace kr
