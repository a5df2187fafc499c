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

std::string our_labels(int h) {
    Environment *env = env_lookup(h);
    std::vector<std::string> lines;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        for (uint32_t i = 0; i < v->label_count; ++i) {
            const ValueLabel &l = v->labels[i];
            char number[64];
            std::snprintf(number, sizeof number, "%.15g", l.value);
            const std::string value = v->type == kTypeString ? std::string(l.value_text, static_cast<size_t>(l.value_length)) : number;
            lines.push_back(std::string(v->name) + "\t" + value + "\t" + l.label);
        }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &s : lines) out += s + "\n";
    return out;
}

TEST(SasFormatImportOracle, HavenAndPsppSeeTheLabelsWeImport) {
    test::TempDir dir;
    test::CatBuilder catalog;
    catalog.add("SEX", true).text("F", "Female").text("M", "Male");
    // Only one-to-one items: haven turns a range into a label of its end, which the import leaves out.
    catalog.add("AGEGRP").value(30, "Thirty").value(40, "Forty");
    catalog.add("YESNO").value(1, "Yes").value(2, "No");
    const std::string cat = dir.file("formats.sas7bcat"), data = dir.file("data.sas7bdat");
    std::ofstream(cat, std::ios::binary) << catalog.build();
    std::ofstream(dir.file("haven.R")) << kHavenScript;
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("haven.R") + "' '" + data + "' '" + cat + "' '" + dir.file("haven.tsv") + "'",
                               dir.file("r.log")),
              0)
        << test::text_of(dir.file("r.log"));

    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    ASSERT_GE(h, 0);
    KR_SetOption(h, kOptReadSasFormats, 1, nullptr);
    KR_SetOption(h, kOptReadFormatName, 0, "%ipath%/formats.sas7bcat");
    ASSERT_EQ(KR_OpenInputFile(h, 38, data.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    EXPECT_EQ(our_labels(h), test::text_of(dir.file("haven.tsv")));

    // Written as an SPSS file, the labels reach PSPP.
    KR_SelectAllVars(h);
    const std::string sav = dir.file("out.sav");
    ASSERT_EQ(KR_OpenOutFile(h, 22, sav.c_str()), 0) << KR_GetErrorMsg(h);
    while (KR_ReadRecord(h) == 0) KR_WriteRecord(h);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << sav << "'.\nDISPLAY DICTIONARY.\n";
    ASSERT_EQ(test::run_logged("pspp -O format=txt -o '" + dir.file("pspp.txt") + "' '" + dir.file("show.sps") + "'",
                               dir.file("pspp.log")),
              0)
        << test::text_of(dir.file("pspp.log"));
    const std::string shown = test::text_of(dir.file("pspp.txt"));
    for (const char *label : {"Female", "Male", "Thirty", "Forty", "Yes", "No"})
        EXPECT_NE(shown.find(label), std::string::npos) << label << "\n" << shown;
}

}  // namespace
}  // namespace kr
