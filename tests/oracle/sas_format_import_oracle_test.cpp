// User formats imported as value labels, against R haven: haven writes a SAS dataset whose
// columns name user formats (write_sas, format.sas), reads it back with a format catalog
// (read_sas, catalog_file) and prints its labels; we read the same dataset with the same catalog
// beside it and print ours. Converted to an SPSS file, the labels are what PSPP shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/sas7bcat_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// args: the dataset to write, the catalog, the output of labels.
const char kHavenScript[] = R"R(
suppressMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
sex <- c("F", "M"); attr(sex, "format.sas") <- "$SEX"
age <- c(30, 40); attr(age, "format.sas") <- "AGEGRP"
q <- c(1, 2); attr(q, "format.sas") <- "YESNO"
write_sas(data.frame(SEX = sex, AGE = age, Q = q, stringsAsFactors = FALSE), args[1])
x <- read_sas(args[1], catalog_file = args[2])
out <- character(0)
for (n in names(x)) {
  labels <- attr(x[[n]], "labels")
  if (is.null(labels)) next
  for (k in seq_along(labels)) {
    v <- labels[[k]]
    if (!is.character(v) && is.na(v)) next
    text <- if (is.character(v)) v else sprintf("%.15g", v)
    out <- c(out, paste(n, text, names(labels)[k], sep = "\t"))
  }
}
writeLines(sort(out, method = "radix"), args[3], useBytes = TRUE)
)R";

// Walks the variables of an environment whose dictionary has been read, so call it after
// KR_ReadDict and before KR_CloseEnvironment. Each label becomes one line of variable name, value
// and label parted by tabs, the form kHavenScript writes, so the two texts can be compared whole.
// A variable without labels adds nothing, as in the script.
std::string our_labels(int h) {
    Environment *env = env_lookup(h);
    std::vector<std::string> lines;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        for (uint32_t i = 0; i < v->label_count; ++i) {
            // For the format AGEGRP the first item gives "AGE\t30\tThirty": the line carries the
            // variable's name, not the format's.
            const ValueLabel &l = v->labels[i];
            char number[64];
            // The same "%.15g" as in the R script: whole numbers come out without a decimal point
            // (30, not 30.0) on both sides. The longest result, with sign, point and exponent, is
            // far below 64 characters.
            std::snprintf(number, sizeof number, "%.15g", l.value);
            // A text value is taken by its stored length, so the comparison does not depend on a
            // terminating zero.
            const std::string value = v->type == kTypeString ? std::string(l.value_text, static_cast<size_t>(l.value_length)) : number;
            lines.push_back(std::string(v->name) + "\t" + value + "\t" + l.label);
        }
    // std::string compares byte by byte, which is the C-locale order of R's sort(method =
    // "radix"). A locale-aware sort on either side could order the same lines differently and fail
    // the test.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &s : lines) out += s + "\n";
    return out;
}

// Rscript has to run before our reader: it creates data.sas7bdat, the dataset both sides read, and
// takes the catalog built here as an input. The labels are then checked twice, in memory against
// haven's list and in the written file through PSPP.
TEST(SasFormatImportOracle, HavenAndPsppSeeTheLabelsWeImport) {
    test::TempDir dir;
    test::CatBuilder catalog;
    // The dataset refers to this format as $SEX; here the name goes without the dollar sign, and
    // the items are texts instead of numbers.
    catalog.add("SEX", true).text("F", "Female").text("M", "Male");
    // Only one-to-one items: haven turns a range into a label of its end, which the import leaves out.
    catalog.add("AGEGRP").value(30, "Thirty").value(40, "Forty");
    catalog.add("YESNO").value(1, "Yes").value(2, "No");
    const std::string cat = dir.file("formats.sas7bcat"), data = dir.file("data.sas7bdat");
    // The stream is a temporary, destroyed at the end of the statement, so the catalog is flushed
    // and closed before Rscript opens it.
    std::ofstream(cat, std::ios::binary) << catalog.build();
    std::ofstream(dir.file("haven.R")) << kHavenScript;
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("haven.R") + "' '" + data + "' '" + cat + "' '" + dir.file("haven.tsv") + "'",
                               dir.file("r.log")),
              0)
        << test::text_of(dir.file("r.log"));

    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    ASSERT_GE(h, 0);
    KR_SetOption(h, kOptReadSasFormats, 1, nullptr);
    // The catalog lies in the same directory as the dataset, so the name is given relative to the
    // input path. Both options are set before the input file is opened.
    KR_SetOption(h, kOptReadFormatName, 0, "%ipath%/formats.sas7bcat");
    // 38 is the input format id of SAS 7-9 datasets.
    ASSERT_EQ(KR_OpenInputFile(h, 38, data.c_str()), 0) << KR_GetErrorMsg(h);
    // A successful read returns the number of variables, here SEX, AGE and Q.
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    // Six lines are expected in the order AGE, Q, SEX, two for each variable.
    EXPECT_EQ(our_labels(h), test::text_of(dir.file("haven.tsv")));

    // Written as an SPSS file, the labels reach PSPP.
    KR_SelectAllVars(h);
    const std::string sav = dir.file("out.sav");
    ASSERT_EQ(KR_OpenOutFile(h, 22, sav.c_str()), 0) << KR_GetErrorMsg(h);
    while (KR_ReadRecord(h) == 0) KR_WriteRecord(h);
    // PSPP is a separate process, so the output must be closed, and with it complete on disk,
    // before the program below is run.
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << sav << "'.\nDISPLAY DICTIONARY.\n";
    ASSERT_EQ(test::run_logged("pspp -O format=txt -o '" + dir.file("pspp.txt") + "' '" + dir.file("show.sps") + "'",
                               dir.file("pspp.log")),
              0)
        << test::text_of(dir.file("pspp.log"));
    const std::string shown = test::text_of(dir.file("pspp.txt"));
    // Only the presence of each label is checked, so the test does not depend on how PSPP lays out
    // its dictionary table.
    for (const char *label : {"Female", "Male", "Thirty", "Forty", "Yes", "No"})
        EXPECT_NE(shown.find(label), std::string::npos) << label << "\n" << shown;
}

// args: the dataset, the transport CNTLOUT, the SAS 7-9 CNTLOUT. Both CNTLOUT files hold the
// standard 21 columns (TYPE at position 13, HLO at 16).
const char kCntloutScript[] = R"R(
suppressMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
sex <- c("F", "M"); attr(sex, "format.sas") <- "$SEX"
q <- c(1, 2); attr(q, "format.sas") <- "YESNO"
write_sas(data.frame(SEX = sex, Q = q, stringsAsFactors = FALSE), args[1])
n <- 5
f <- data.frame(FMTNAME = c("SEX", "SEX", "YESNO", "YESNO", "YESNO"),
                START = c("F", "M", "1", "2", "3"), END = c("F", "M", "1", "2", "9"),
                LABEL = c("Female", "Male", "Yes", "No", "Later"), stringsAsFactors = FALSE)
for (col in c("MIN", "MAX", "DEFAULT", "LENGTH", "FUZZ", "PREFIX", "MULT", "FILL", "NOEDIT")) f[[col]] <- rep(0, n)
f$TYPE <- c("C", "C", "N", "N", "N")
f$SEXCL <- rep("N", n); f$EEXCL <- rep("N", n); f$HLO <- rep("", n)
for (col in c("DECSEP", "DIG3SEP", "DATATYPE", "LANGUAGE")) f[[col]] <- rep("", n)
write_xpt(f, args[2], version = 5, name = "SAS_FMTS")
write_sas(f, args[3])
)R";

// The same five format rows are read from a transport file and from a SAS 7-9 dataset, and must
// give the same labels. The expected text is spelled out here, as the script only writes the files
// and prints no labels of its own.
TEST(SasFormatImportOracle, CntloutDatasetsWrittenByHaven) {
    test::TempDir dir;
    const std::string data = dir.file("data.sas7bdat");
    std::ofstream(dir.file("cntlout.R")) << kCntloutScript;
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("cntlout.R") + "' '" + data + "' '" + dir.file("sas_fmts.xpt") + "' '" +
                                   dir.file("fmts.sas7bdat") + "'",
                               dir.file("r.log")),
              0)
        << test::text_of(dir.file("r.log"));
    for (const char *source : {"sas_fmts.xpt", "fmts.sas7bdat"}) {
        SCOPED_TRACE(source);
        // A new environment for each source keeps labels imported from the first from satisfying
        // the check of the second.
        const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
        KR_SetOption(h, kOptReadSasFormats, 1, nullptr);
        KR_SetOption(h, kOptReadFormatName, 0, dir.file(source).c_str());
        ASSERT_EQ(KR_OpenInputFile(h, 38, data.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        // YESNO has a third row, "Later", with START 3 and END 9. It is a range, not a single
        // value, so it must not appear; the other rows have START equal to END and give one label
        // each.
        EXPECT_EQ(our_labels(h), "Q\t1\tYes\nQ\t2\tNo\nSEX\tF\tFemale\nSEX\tM\tMale\n");
        KR_CloseFiles(h);
        KR_CloseEnvironment(h);
    }
}

// An attribute companion made by haven (an eight-column dataset whose member type is then set to
// "EXTATTR "), which haven itself still reads: our reader hangs its rows on the dataset and on
// the variable they name.
const char kCompanionScript[] = R"R(
suppressMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
write_sas(data.frame(A = c(1, 2), B = c("x", "y"), stringsAsFactors = FALSE), args[1])
a <- data.frame(ATTR_NAME = c("", "owner", "unit", "note", "note"),
                COLUMN_NAME = c("", "", "B", "B", "B"),
                CHARVALUE = c("", "me", "kg", "long ", "value"),
                NUMVALUE = c(20, NA, NA, NA, NA), SEGLEN = c(NA, 2, 2, 5, 5),
                FLAGS = c(2097152, 155189248, 88080384, 0, 0), COLNUM = c(NA, 0, 2, 2, 2),
                SEGNUM = c(1, 1, 1, 1, 2), stringsAsFactors = FALSE)
write_sas(a, args[2])
)R";

// Shows that haven still accepts the companion after its member type was changed: it writes the
// row and column counts as one line.
const char kReadScript[] = R"R(
suppressMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
x <- read_sas(args[1])
writeLines(paste(nrow(x), ncol(x)), args[2])
)R";

// No option names the companion: it shares the dataset's directory and stem and differs only in
// the extension, sas7bxat, and that is how the reader has to find it.
TEST(SasFormatImportOracle, CompanionsMadeByHavenAttach) {
    test::TempDir dir;
    const std::string data = dir.file("data.sas7bdat"), companion = dir.file("data.sas7bxat");
    std::ofstream(dir.file("make.R")) << kCompanionScript;
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("make.R") + "' '" + data + "' '" + companion + "'", dir.file("r.log")), 0)
        << test::text_of(dir.file("r.log"));
    std::string bytes = test::text_of(companion);
    // Member types are blank-padded to eight bytes. Both literals are exactly eight long, so the
    // replacement moves no later byte and the offsets within the file stay valid. Only the first
    // occurrence is changed.
    const size_t type = bytes.find("DATA    ");
    ASSERT_NE(type, std::string::npos);
    bytes.replace(type, 8, "EXTATTR ");
    std::ofstream(companion, std::ios::binary) << bytes;
    std::ofstream(dir.file("read.R")) << kReadScript;
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("read.R") + "' '" + companion + "' '" + dir.file("shape.txt") + "'",
                               dir.file("r2.log")),
              0)
        << test::text_of(dir.file("r2.log"));
    // Five attribute rows and the eight columns of the script's data frame.
    EXPECT_EQ(test::text_of(dir.file("shape.txt")), "5 8\n");

    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    KR_SetOption(h, kOptReadSasExtAttr, 1, nullptr);
    ASSERT_EQ(KR_OpenInputFile(h, 38, data.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    Environment *env = env_lookup(h);
    // Joins a list as "name=value;" in list order, so one comparison covers names, values, order
    // and count. A null list gives an empty string.
    auto listed = [](const LabelNode *a) {
        std::string out;
        for (; a != nullptr; a = a->next) out += std::string(a->label) + "=" + std::string(a->value_text, a->value_length) + ";";
        return out;
    };
    // The owner row has an empty COLUMN_NAME and COLNUM 0, which places it on the dataset. The
    // first row, with no attribute name, must not show up as an attribute.
    EXPECT_EQ(listed(env->transfer.dataset_attributes), "owner=me;");
    EXPECT_EQ(listed(var_at(env, 0)->extended_attributes), "");
    // COLNUM counts from 1 and var_at from 0, so column 2 is index 1. The note comes in two
    // segments, "long " and "value", joined in SEGNUM order. SAS pads texts with blanks, so only
    // SEGLEN 5 tells that the blank after "long" belongs to the value; trimming it would give
    // "longvalue".
    EXPECT_EQ(listed(var_at(env, 1)->extended_attributes), "unit=kg;note=long value;");
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
