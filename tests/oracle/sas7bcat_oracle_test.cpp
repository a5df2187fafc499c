// SAS format catalogs of our byte builder read by us and by R haven (read_sas with a catalog file),
// in the narrow (Windows 32-bit) and Windows 64-bit layouts. haven applies a catalog to a dataset
// through the format names of its columns, so the R side first writes a dataset with one column
// per format (write_sas, format.sas names) and reads it back with the catalog. Each side prints one
// line per label: format, value, label. haven finds entries by their location records and ignores
// the directory, and cannot read the wide layout; those are covered by the unit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "formats/sas/sas7bcat_read.h"
#include "formats/sas/sas7bcat_write.h"
#include "formats/sas/sas7bdat_read.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "support/oracle_files.h"
#include "support/sas7bcat_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::CatBuilder;
using test::CatFormat;

// args: the column list (name, format, 1 for character), the dataset to write, the catalog, the
// output.
const char kHavenScript[] = R"R(
suppressMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
spec <- read.delim(args[1], header = FALSE, colClasses = "character", quote = "")
d <- list()
for (i in seq_len(nrow(spec))) {
  v <- if (spec[i, 3] == "1") "x" else 1
  attr(v, "format.sas") <- spec[i, 2]
  d[[spec[i, 1]]] <- v
}
write_sas(as.data.frame(d, stringsAsFactors = FALSE), args[2])
x <- read_sas(args[2], catalog_file = args[3])
out <- character(0)
for (i in seq_len(nrow(spec))) {
  labels <- attr(x[[spec[i, 1]]], "labels")
  if (is.null(labels)) next
  for (k in seq_along(labels)) {
    v <- labels[[k]]
    text <- if (is.character(v)) v else if (is.na(v)) paste0("NA:", na_tag(v)) else sprintf("%.15g", v)
    out <- c(out, paste(spec[i, 2], text, names(labels)[k], sep = "\t"))
  }
}
writeLines(sort(out, method = "radix"), args[4], useBytes = TRUE)
)R";

// Our lines for the same formats: one-to-one items only, as the import takes them.
std::string our_labels(const std::string &bytes, const std::vector<std::string> &formats) {
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    mem_general_arena_create(env);
    std::unique_ptr<SasCatalog> cat;
    std::vector<std::string> lines;
    // The catalog is parsed from memory, from the same bytes the caller wrote to disk for haven,
    // so a difference between the two listings comes from the readers and not from the input.
    const int32_t code =
        sascat_read_catalog_bytes(env, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &cat, nullptr);
    // A failed read becomes a line of its own, for instance "error 5" for code 5. The comparison
    // with haven's output then fails and shows the code, and the loop below stops before it
    // touches the catalog.
    if (code != 0) lines.push_back("error " + std::to_string(code));
    for (const std::string &name : formats) {
        if (code != 0) break;
        int32_t index = 0, n = 0;
        // A format that is not found, or that has no one-to-one items, gives no line. The R script
        // does the same when a column has no labels attribute, so such a format makes no
        // difference between the two sides.
        if (sascat_find_format(env, cat.get(), name.c_str(), nullptr, &index, nullptr) != 0 ||
            sascat_count_items(cat.get(), index, kSelectOneToOne, &n) != 0 || n == 0)
            continue;
        // The count and the read use the same index and selection, so the buffer has exactly the
        // room that the read is told about.
        std::vector<CatalogItemRecord> r(static_cast<size_t>(n));
        if (sascat_read_items(cat.get(), index, kSelectOneToOne, n, r.data()) != 0) {
            lines.push_back(name + " error");
            continue;
        }
        for (const CatalogItemRecord &x : r) {
            std::string value;
            // Kind 1 holds a number in encoded bytes; otherwise the start of the item is text of a
            // given length.
            if (x.kind_bit == 1) {
                const double v = sascat_decode_bytes(x.start);
                // The classifier takes the eight raw bytes, not a double, so the decoded value is
                // laid out again in little-endian order. The check has to come before any
                // printing, because a missing value has no digits to show.
                unsigned char le[8];
                put_f64_le(v, le);
                const uint8_t missing = sas_classify_missing(le, 8, 0);
                char b[40];
                // Codes 2 to 27 are the letters: 2 gives 'a' + 2 - 2 = "NA:a" and 27 gives "NA:z".
                // Code 29 is the underscore, and other nonzero codes print "NA:NA", which is what
                // the script's paste0 makes of an NA without a tag. Ordinary numbers use the same
                // %.15g as the script, so both sides round alike.
                if (missing >= 2 && missing <= 27) std::snprintf(b, sizeof b, "NA:%c", 'a' + missing - 2);
                else if (missing != 0) std::snprintf(b, sizeof b, "NA:%s", missing == 29 ? "_" : "NA");
                else std::snprintf(b, sizeof b, "%.15g", v);
                value = b;
            } else {
                // The length is taken from the record, so the text needs no terminating zero.
                value.assign(reinterpret_cast<const char *>(x.start), static_cast<size_t>(x.start_length));
            }
            // A label starts with its length in two little-endian bytes, and the text follows at
            // offset 2.
            const uint16_t length = get_u16_le(x.label);
            lines.push_back(name + "\t" + value + "\t" + std::string(reinterpret_cast<const char *>(x.label) + 2, length));
        }
    }
    // Errors above are recorded as lines and never return early, so each path reaches this
    // clean-up. The catalog is released while its environment is still open.
    sascat_close(&cat);
    KR_CloseEnvironment(handle);
    // std::string compares byte by byte, which is the order of R's radix sort. A sort by locale on
    // either side would put upper and lower case or punctuation in different places. The newline
    // after each line matches writeLines.
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
}

// One catalog content, run in both layouts. The fill function has no captures and gets a fresh
// builder each time, so nothing carries over from one run to the next.
struct Case {
    const char *what;
    void (*fill)(CatBuilder &);
};

const Case kCases[] = {
    {"string and numeric formats, a lettered missing value, a long name",
     [](CatBuilder &b) {
         b.add("SEX", true).text("F", "Female").text("M", "Male");
         b.add("AGEGRP").value(1, "one").value(20, "twenty").value(0, "zero").missing_value(2, "Not asked");
         b.add("LONGFORMATNAME").value(3, "three").value(4.25, "four and a quarter");
     }},
    {"31 formats over two location pages",
     [](CatBuilder &b) {
         // Multiples of 3 from 0 to 30 are character formats, 11 of the 31. This pass gives a text
         // label to the numeric ones too, which the next loop replaces.
         for (int i = 0; i < 31; ++i)
             b.add("F" + std::to_string(i), i % 3 == 0).text("v" + std::to_string(i), "label " + std::to_string(i));
         // The 20 numeric formats lose the text entry and get the numbers 7 and 8. Ranges and
         // labels are cleared together so that no trace of the text stays behind. The case then
         // has 11 + 40 = 51 label lines.
         for (CatFormat &f : b.formats)
             if (!f.character) {
                 f.ranges.clear();
                 f.labels.clear();
                 f.value(7, "seven").value(8, "eight");
             }
     }},
    {"300 labels chained over pages",
     [](CatBuilder &b) {
         CatFormat &f = b.add("MANY");
         // The values run from 0.5 to 299.5. Halves are exact in binary, so both sides print them
         // without rounding noise.
         for (int i = 0; i < 300; ++i) f.value(i + 0.5, "Label number " + std::to_string(i));
     }},
};

TEST(SasCatalogOracle, HavenReadsTheLabelsWeRead) {
    test::TempDir dir;
    for (int platform : {1, 9}) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (platform == 9 ? " (Windows 64-bit)" : " (Windows 32-bit)"));
            CatBuilder b;
            // The layout is set before the formats are added and the bytes are built.
            b.platform = platform;
            c.fill(b);
            const std::string bytes = b.build();
            // The temporary stream closes at the end of the statement, so the file is complete
            // before Rscript opens it. Binary mode keeps the bytes unchanged on platforms that
            // translate line ends.
            std::ofstream(dir.file("formats.sas7bcat"), std::ios::binary) << bytes;
            std::ofstream(dir.file("haven.R")) << kHavenScript;
            std::vector<std::string> names;
            {
                // The inner block closes the column list before R reads it; left open, its last
                // lines could still be in the buffer.
                std::ofstream spec(dir.file("spec.tsv"));
                for (size_t i = 0; i < b.formats.size(); ++i) {
                    const CatFormat &f = b.formats[i];
                    // The builder keeps character names without the "$". The prefixed name goes to
                    // the R script and to our lookup alike, so the first field of both listings
                    // agrees.
                    const std::string name = (f.character ? "$" : "") + f.name;
                    names.push_back(name);
                    // The columns get plain names, V0, V1 and so on, because a format name with
                    // "$" is no ordinary column name. The last field makes the script store "x" or
                    // 1, so the column type suits the format.
                    spec << "V" << i << "\t" << name << "\t" << (f.character ? 1 : 0) << "\n";
                }
            }
            const std::string out = dir.file("haven.tsv");
            // The folder is shared by all the cases, and output left by an earlier one must not
            // pass for the result of this one.
            std::remove(out.c_str());
            const int rc = test::run_logged("Rscript '" + dir.file("haven.R") + "' '" + dir.file("spec.tsv") + "' '" +
                                                dir.file("data.sas7bdat") + "' '" + dir.file("formats.sas7bcat") + "' '" +
                                                out + "'",
                                            dir.file("haven.log"));
            ASSERT_EQ(rc, 0) << test::text_of(dir.file("haven.log"));
            const std::string ours = our_labels(bytes, names);
            // Two empty listings would be equal, so the comparison below proves something only if
            // we found labels.
            EXPECT_FALSE(ours.empty());
            EXPECT_EQ(test::text_of(out), ours);
        }
    }
}

// Catalogs of our writer, in both layouts, as haven reads them.
TEST(SasCatalogOracle, HavenReadsTheCatalogsWeWrite) {
    test::TempDir dir;
    std::ofstream(dir.file("haven.R")) << kHavenScript;
    struct Format {
        std::string name;  // "$" first for a character format
        // The value is kept as text because it is also the expected output. A number must
        // therefore be spelled as %.15g prints it: "2.5" and "1", not "2.50" or "1.0". ".A" stands
        // for a missing value.
        std::vector<std::pair<std::string, std::string>> labels;
    };
    std::vector<std::vector<Format>> cases;
    {
        std::vector<Format> mixed;
        // As in the reading test, 11 character and 20 numeric formats. N1, for example, labels 1
        // as "number 1" and .A as "not asked", so the numeric formats mix a number with a missing
        // value.
        for (int i = 0; i < 31; ++i) {
            if (i % 3 == 0) mixed.push_back({"$C" + std::to_string(i), {{"a" + std::to_string(i), "text " + std::to_string(i)}}});
            else mixed.push_back({"N" + std::to_string(i), {{std::to_string(i), "number " + std::to_string(i)}, {".A", "not asked"}}});
        }
        cases.push_back(mixed);
        Format big{"MANYLABELS", {}};
        for (int i = 0; i < 300; ++i) big.labels.push_back({std::to_string(i + 1), "Label number " + std::to_string(i + 1)});
        // The large format shares its catalog with a long name and a character format, so entries
        // after the 300 labels are tested too.
        cases.push_back({big, {"LONGFORMATNAME", {{"1", "one"}, {"2.5", "two and a half"}}}, {"$LETTERS", {{"x", "Ex"}}}});
    }
    for (bool w64 : {false, true}) {
        for (const std::vector<Format> &formats : cases) {
            SCOPED_TRACE(std::to_string(formats.size()) + (w64 ? " formats, 64-bit" : " formats, 32-bit"));
            const int handle = KR_OpenEnvironmentEx(0);
            Environment *env = env_lookup(handle);
            // The labels hold bare pointers into these strings. A deque leaves its elements in
            // place as it grows; a vector would move them, and the pointers to short strings
            // stored inside the objects would dangle.
            std::deque<std::string> texts;
            std::deque<std::vector<ValueLabel>> arrays;
            std::vector<CatalogFormatEntry> entries;
            std::vector<std::string> want;
            {
                std::ofstream spec(dir.file("spec.tsv"));
                for (size_t i = 0; i < formats.size(); ++i) {
                    const Format &f = formats[i];
                    CatalogFormatEntry e;
                    e.string = f.name[0] == '$';
                    e.name = f.name;
                    std::vector<ValueLabel> &a = arrays.emplace_back();
                    for (const auto &[value, label] : f.labels) {
                        // Zeroed first, so an ordinary value keeps missing code 0 and a missing
                        // one keeps value 0.
                        ValueLabel l{};
                        if (e.string) {
                            l.value_text = texts.emplace_back(value).data();
                            l.value_length = static_cast<int32_t>(value.size());
                        } else if (value == ".A") {
                            // The same numbering as in our_labels: 2 is the letter a, hence "NA:a"
                            // in the expected line.
                            l.missing_code = 2;
                        } else {
                            l.value = std::stod(value);
                        }
                        l.label = texts.emplace_back(label).data();
                        l.label_length = static_cast<int32_t>(label.size());
                        a.push_back(l);
                        want.push_back(f.name + "\t" + (value == ".A" ? "NA:a" : value) + "\t" + label);
                    }
                    // The pointers are taken only once the array is full, since a push_back could
                    // reallocate it and leave earlier ones dangling. Moving the entry afterwards
                    // does not disturb the labels they point to.
                    for (const ValueLabel &l : a) e.labels.push_back(&l);
                    entries.push_back(std::move(e));
                    spec << "V" << i << "\t" << f.name << "\t" << (f.name[0] == '$' ? 1 : 0) << "\n";
                }
            }
            std::string bytes;
            // The entries, arrays and texts must all still be alive here, as the encoder reaches
            // the label texts through pointers. The result is a string of its own and outlives the
            // environment closed next.
            ASSERT_EQ(sascat_encode_catalog(env, entries, w64, "formats", 0x2468ACE, &bytes), 0);
            KR_CloseEnvironment(handle);
            std::ofstream(dir.file("formats.sas7bcat"), std::ios::binary) << bytes;
            const std::string out = dir.file("haven.tsv");
            std::remove(out.c_str());
            ASSERT_EQ(test::run_logged("Rscript '" + dir.file("haven.R") + "' '" + dir.file("spec.tsv") + "' '" +
                                           dir.file("data.sas7bdat") + "' '" + dir.file("formats.sas7bcat") + "' '" +
                                           out + "'",
                                       dir.file("haven.log")),
                      0)
                << test::text_of(dir.file("haven.log"));
            // The labels were collected in format order, while the script sorts its lines by
            // bytes.
            std::sort(want.begin(), want.end());
            std::string expected;
            for (const std::string &l : want) expected += l + "\n";
            EXPECT_EQ(test::text_of(out), expected);
        }
    }
}

// The command writes the catalog beside a SAS dataset output; haven applies it to the dataset.
TEST(SasCatalogOracle, HavenShowsTheLabelsOfAConvertedSavFile) {
    test::TempDir dir;
    std::ofstream(dir.file("make.sps")) << "DATA LIST LIST /sex (A1) age (F4.0).\nBEGIN DATA\nF 1\nM 2\nF 3\nEND DATA.\n"
                                           "VALUE LABELS sex 'F' 'Female' 'M' 'Male' /age 1 'one' 2 'two' 3 'three'.\n"
                                           "SAVE OUTFILE='"
                                        << dir.file("labelled.sav") << "'.\n";
    ASSERT_EQ(test::run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("pspp.log")), 0)
        << test::text_of(dir.file("pspp.log"));
    // This script does not sort: lines come in column order, then in the order of the labels
    // attribute. A column without labels adds nothing, as seq_along(NULL) is empty.
    std::ofstream(dir.file("labels.R"))
        << "suppressMessages(library(haven))\na <- commandArgs(trailingOnly = TRUE)\n"
           "x <- read_sas(a[1], catalog_file = a[2])\nout <- character(0)\n"
           "for (n in names(x)) { l <- attr(x[[n]], 'labels'); for (k in seq_along(l)) "
           "out <- c(out, paste(n, l[[k]], names(l)[k], sep = '\\t')) }\nwriteLines(out, a[3])\n";
    for (const char *style : {"windows_32", "windows_64"}) {
        SCOPED_TRACE(style);
        // The command is given the dataset path alone; the catalog is expected beside it under the
        // same stem.
        const std::string data = dir.file("out.sas7bdat"), catalog = dir.file("out.sas7bcat");
        // Both files go before each style, so the second run cannot be checked against a catalog
        // left by the first.
        std::remove(data.c_str());
        std::remove(catalog.c_str());
        ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " -s write-sas-cat=Y -s sas-outrep=" + style + " '" +
                                       dir.file("labelled.sav") + "' '" + data + "'",
                                   dir.file("tool.log")),
                  0)
            << test::text_of(dir.file("tool.log"));
        ASSERT_EQ(test::run_logged("Rscript '" + dir.file("labels.R") + "' '" + data + "' '" + catalog + "' '" +
                                       dir.file("labels.tsv") + "'",
                                   dir.file("r.log")),
                  0)
            << test::text_of(dir.file("r.log"));
        // The order matters here: sex before age, and the labels as haven lists them.
        EXPECT_EQ(test::text_of(dir.file("labels.tsv")), "sex\tF\tFemale\nsex\tM\tMale\nage\t1\tone\nage\t2\ttwo\nage\t3\tthree\n");
    }
}

// A dataset and catalog that ReadStat wrote (tests/data/sas7bcat; neither haven nor readstat reads
// that catalog back): converted to an SPSS file with the catalog's labels, which haven shows.
TEST(SasCatalogOracle, HavenShowsTheLabelsOfAReadStatCatalog) {
    test::TempDir dir;
    const std::string data = KR_TEST_DATA_DIR "/sas7bcat/readstat_labelled.sas7bdat",
                      catalog = KR_TEST_DATA_DIR "/sas7bcat/readstat.sas7bcat", sav = dir.file("out.sav");
    // Standard input is empty, so a read from it meets end of file instead of holding up the test.
    ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " -s read-sas-fmts=Y -s cat-error-ok=N -s read-fmt-name='" +
                                   catalog + "' '" + data + "' '" + sav + "' < /dev/null",
                               dir.file("tool.log")),
              0)
        << test::text_of(dir.file("tool.log"));
    // haven gets the SPSS file without any catalog, so labels it shows must have been stored there
    // by the conversion.
    std::ofstream(dir.file("labels.R"))
        << "suppressMessages(library(haven))\na <- commandArgs(trailingOnly = TRUE)\n"
           "x <- read_sav(a[1])\nout <- character(0)\n"
           "for (n in names(x)) { l <- attr(x[[n]], 'labels'); for (k in seq_along(l)) "
           "out <- c(out, paste(n, l[[k]], names(l)[k], sep = '\\t')) }\nwriteLines(out, a[2])\n";
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("labels.R") + "' '" + sav + "' '" + dir.file("labels.tsv") + "'",
                               dir.file("r.log")),
              0)
        << test::text_of(dir.file("r.log"));
    // Numeric labels include a fraction and a negative value, and -7.25 is expected last, so the
    // listing is not in numeric order. Columns without labels do not appear.
    EXPECT_EQ(test::text_of(dir.file("labels.tsv")),
              "sex\t1\tMale\nsex\t2\tFemale\nsex\t3.5\tOther half\nsex\t-7.25\tNegative\n"
              "ans\ty\tYes\nans\tn\tNo\nscore\t0\tNone\nscore\t10\tTen out of ten\n");
}

// A version-8 transport file of haven whose long user format carries a width
// ("LONG_FORMAT_NAME_FOR_SCORES5." in its label record) finds the format of the ReadStat catalog
// by its name: the SPSS file made with the catalog has the labels, as haven shows.
TEST(SasCatalogOracle, TransportFormatWithAWidthFindsTheCatalogFormat) {
    test::TempDir dir;
    const std::string data = KR_TEST_DATA_DIR "/xpt/long_user_format_width.xpt",
                      catalog = KR_TEST_DATA_DIR "/sas7bcat/readstat.sas7bcat", sav = dir.file("out.sav");
    ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " -s read-sas-fmts=Y -s cat-error-ok=N -s read-fmt-name='" +
                                   catalog + "' '" + data + "' '" + sav + "' < /dev/null",
                               dir.file("tool.log")),
              0)
        << test::text_of(dir.file("tool.log"));
    // Labels come first, then the column's values on one line, so that the data is checked along
    // with the labels.
    std::ofstream(dir.file("labels.R"))
        << "suppressMessages(library(haven))\na <- commandArgs(trailingOnly = TRUE)\n"
           "x <- read_sav(a[1])\nl <- attr(x$score, 'labels')\n"
           "writeLines(c(paste(l, names(l), sep = '\\t'), paste(x$score, collapse = ' ')), a[2])\n";
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("labels.R") + "' '" + sav + "' '" + dir.file("labels.tsv") + "'",
                               dir.file("r.log")),
              0)
        << test::text_of(dir.file("r.log"));
    // The value 5 has no label and must still come through unchanged beside the labelled 0 and 10.
    EXPECT_EQ(test::text_of(dir.file("labels.tsv")), "0\tNone\n10\tTen out of ten\n0 10 5\n");
}

}  // namespace
}  // namespace kr
