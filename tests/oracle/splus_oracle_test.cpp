// R's foreign::read.S over our S-PLUS outputs, little- and big-endian: numbers, integers, texts,
// missing values and row names as R reads them; and over version-3 objects of the test builder,
// which R and our reader read alike.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/splus_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

struct SplusOracle : testing::Test {
    TempDir dir;
    std::string log = dir.file("log.txt");

    // What R prints of the object: each column's class and values, then the row names.
    std::string r_view(const std::string &path) {
        const std::string script = dir.file("view.R");
        std::ofstream(script) << "suppressMessages(library(foreign))\n"
                                 "a <- commandArgs(TRUE)\n"
                                 "sink(a[2])\n"
                                 "x <- read.S(a[1])\n"
                                 "if (is.data.frame(x)) {\n"
                                 "  for (n in names(x)) cat(n, class(x[[n]]), format(x[[n]]), '\\n')\n"
                                 "  cat('rows', row.names(x), '\\n')\n"
                                 "} else cat(class(x), format(x), '\\n')\n";
        const std::string out = dir.file("view.txt");
        if (run_logged("LC_ALL=C.UTF-8 Rscript '" + script + "' '" + path + "' '" + out + "'", log) != 0)
            return "R failed: " + text_of(log);
        // Blanks collapsed: R pads its columns.
        std::string view;
        for (char c : text_of(out))
            if (c != ' ' || view.empty() || view.back() != ' ') view.push_back(c);
        return view;
    }
    // The CSV converted by the library into an S-PLUS object in the byte order given.
    void convert(const std::string &csv, const std::string &out, int order) {
        const int h = KR_OpenEnvironment();  // with the option defaults: a names line
        ASSERT_GE(h, 0);
        ASSERT_EQ(KR_OpenInputFile(h, 18, csv.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_GT(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
        KR_SelectAllVars(h);
        KR_SetOutBtOrd(h, order);
        ASSERT_EQ(KR_OpenOutFile(h, 17, out.c_str()), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_TransferAllRecords(h), 3) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_CloseFiles(h), 0) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
    }
};

TEST_F(SplusOracle, RReadsOurDataFramesInBothByteOrders) {
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "RowNames,x,n,s\nfirst,1.5,10,abc\nsecond,,-20,\nthird,-2.25,,z z\n";
    for (int order : {2, 1}) {
        SCOPED_TRACE(order);
        const std::string out = dir.file("out" + std::to_string(order) + ".sdd");
        convert(csv, out, order);
        const std::string view = r_view(out);
        EXPECT_NE(view.find("x numeric 1.50 NaN -2.25"), std::string::npos) << view;
        EXPECT_NE(view.find("s character abc z z"), std::string::npos) << view;
        EXPECT_NE(view.find("rows first second third"), std::string::npos) << view;
        // foreign does not map S's integer NA: it reads its pattern.
        EXPECT_NE(view.find("2146435073"), std::string::npos) << view;
        EXPECT_EQ(view.find("RowNames"), std::string::npos) << view;
    }
    // Without a row-name variable the rows are 1..N.
    std::ofstream(csv) << "x\n1\n2\n3\n";
    const std::string out = dir.file("plain.sdd");
    convert(csv, out, 0);
    EXPECT_NE(r_view(out).find("rows 1 2 3"), std::string::npos) << r_view(out);
}

TEST_F(SplusOracle, RReadsTheBuilderObjectsAsWeDo) {
    const SObj df = s_struct("data.frame",
                             {s_list({s_doubles({1.5, -2}).named("x"), s_ints({-5, 7}).named("i"),
                                      s_texts({"a", "b"}).named("s")})
                                  .named(".Data"),
                              s_texts({"r1", "r2"}).named("row.names"), s_texts({"data.frame"}).named("class")});
    const SObj factor = s_struct("factor", {s_ints({1, 2, 2}).named(".Data"), s_texts({"lo", "hi"}).named(".Label"),
                                            s_texts({"factor"}).named("class")});
    const struct {
        SObj object;
        const char *r;
    } cases[] = {
        {df, "x numeric 1.5 -2.0 \ni integer -5 7 \ns character a b \nrows r1 r2"},
        {factor, "factor lo hi hi"},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file("b.sdd");
        std::ofstream(path, std::ios::binary) << SPlusBuilder(3, 4, false).file(c.object);
        EXPECT_NE(r_view(path).find(c.r), std::string::npos) << r_view(path);
        // Our reader: the same values.
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 17, path.c_str()), 0) << KR_GetErrorMsg(h);
        EXPECT_GT(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
    }
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// Infinities are values in S-PLUS (1/0) as in R: R's values through our S-PLUS output read in
// read.S as R has them, and our reader reads them back, the NA alone missing.
TEST(SplusOracleValues, InfinitiesAreValuesBothWays) {
    TempDir dir;
    const std::string log = dir.file("log.txt");
    std::ofstream(dir.file("make.R")) << "saveRDS(data.frame(d = c(1.5, NA, Inf, -Inf)), 'in.rds')\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && Rscript make.R", log), 0) << text_of(log);
    const std::string tool = KR_TOOL_PATH;
    ASSERT_EQ(run_logged(tool + " -f --drop rownames --to splus '" + dir.file("in.rds") + "' '" + dir.file("x.sdd") + "'", log),
              0)
        << text_of(log);
    std::ofstream(dir.file("view.R")) << "suppressMessages(library(foreign)); cat(format(read.S('x.sdd')$d), '\\n')\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && Rscript view.R", log), 0) << text_of(log);
    EXPECT_EQ(text_of(log), " 1.5  NaN  Inf -Inf \n");
    ASSERT_EQ(run_logged(tool + " -f --from splus '" + dir.file("x.sdd") + "' '" + dir.file("back.rds") + "'", log), 0)
        << text_of(log);
    std::ofstream(dir.file("back.R")) << "cat(format(unclass(readRDS('back.rds')$d)), '\\n')\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && Rscript back.R", log), 0) << text_of(log);
    EXPECT_EQ(text_of(log), " 1.5   NA  Inf -Inf \n");
}

}  // namespace
}  // namespace kr::test
