// Row filters against pandas: a table of 300 records is evaluated here record by record and
// written as CSV for pandas, which selects with the equivalent boolean expression. Both must keep
// the same records. The filters join their comparisons with only & or only |; where the language
// differs from pandas on purpose (a missing value is less than every number) the pandas side
// spells the difference out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "core/where.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "support/dictionary_fixture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// One record of the table, the common source for the CSV and for the record buffer. x keeps a
// number even when x_missing is set, and year is the full calendar year.
struct Row {
    int id;
    bool x_missing;
    double x;
    double y;
    std::string name;
    int year, month, day;
};

// Builds the table by formula, without random numbers, so a failing filter fails the same way on
// each run.
std::vector<Row> make_rows() {
    const char *names[] = {"Anna", "abe", "Bob", "carl", "Ada", "smith", "Smythe", "zed", "Mia", "sam"};
    std::vector<Row> rows;
    for (int id = 1; id <= 300; ++id) {
        Row r;
        r.id = id;
        r.x_missing = id % 17 == 0;
        // 7 and 26 share no factor, so x runs through every whole number from -5 to 20; id 4 gives
        // 28 % 26 - 5 = -3.
        r.x = (id * 7) % 26 - 5;
        // From 0 to 9.99 with at most two decimals, short enough for the stream's default six
        // digits to write without loss.
        r.y = ((id * 37) % 1000) / 100.0;
        r.name = names[(id * 3) % 10];
        // Dates from 2002-12-01 on, one every three days.
        double base = 0;
        // The date functions count years from 1900, so 102 is 2002; the 1900 is added back below.
        date_from_mdy(12, 1, 102, &base);
        int32_t m, d, y;
        date_to_mdy(base + 3 * (id - 1), &m, &d, &y);
        r.year = y + 1900;
        r.month = m;
        r.day = d;
        rows.push_back(r);
    }
    return rows;
}

// The same condition in both languages. The pandas text must stay on one line, because the script
// evaluates its file line by line.
struct FilterPair {
    const char *ours;
    const char *pandas;
};

// Order matters, as results are matched by position. Some pairs look different but agree: year()
// counts from 1900, dayofweek() has Sunday as 1 where pandas has 6, and text compares without
// regard to case. np.fmod keeps the sign of the dividend: -5 gives -2, where Python's % would give
// 1. The last pair expects every record, with division and remainder by zero counting as 0.
const FilterPair kFilters[] = {
    {"x = 1, 2, 3", "df.x.isin([1, 2, 3])"},
    {"x <> 1, 2", "~df.x.isin([1, 2])"},
    {"x > 3 & y < 5", "(df.x > 3) & (df.y < 5)"},
    {"x < 0 | y >= 9", "(df.x < 0) | df.x.isna() | (df.y >= 9)"},
    {"x = NA", "df.x.isna()"},
    {"!(x = 1)", "~(df.x == 1)"},
    {"name = 'a*'", "df.name.str.upper().str.startswith('A')"},
    {"name = 'sm?th*', 'MIA'", "df.name.str.match(r'(?i)^(sm.th.*|mia)$')"},
    {"name > 'b'", "df.name.str.lower() > 'b'"},
    {"length(name) = 3", "df.name.str.len() == 3"},
    {"substring(name, 2, 2) = 'mi'", "df.name.str[1:3].str.lower() == 'mi'"},
    {"x + y * 2 > 10 & x <> NA", "(df.x + df.y * 2 > 10) & df.x.notna()"},
    {"x % 3 = 1", "np.fmod(df.x, 3) == 1"},
    {"abs(x - 5) < 2 & x <> NA", "((df.x - 5).abs() < 2) & df.x.notna()"},
    {"year(d) = 103 & month(d) = 2", "(df.d.dt.year == 2003) & (df.d.dt.month == 2)"},
    {"dayofweek(d) = 1", "df.d.dt.dayofweek == 6"},
    {"d >= [3/1/2003] & d < [4/1/2003]", "(df.d >= '2003-03-01') & (df.d < '2003-04-01')"},
    {"quarter(d) = 2 | dayofyear(d) = 1", "(df.d.dt.quarter == 2) | (df.d.dt.dayofyear == 1)"},
    {"_rownum <= 10 | _rownum > 295", "(df.id <= 10) | (df.id > 295)"},
    {"y / 0 = 0 & x % 0 = 0", "df.id > 0"},
};

// Prints one line of comma-separated ids per filter. Only an empty x is read as missing; the
// default NA words are turned off so that names stay text.
const char kScript[] = R"PY(
import sys
import numpy as np
import pandas as pd
df = pd.read_csv(sys.argv[1], dtype={'name': str}, keep_default_na=False, na_values={'x': ['']})
df['d'] = pd.to_datetime(df['d'])
for line in open(sys.argv[2], encoding='utf-8'):
    kept = df[eval(line.strip())]
    print(','.join(str(i) for i in kept.id))
)PY";

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the command to end, so the pipe is read to its end first; a command blocked
    // on a full pipe would never finish.
    EXPECT_EQ(pclose(p), 0) << command << "\n" << out;
    return out;
}

using WhereOracle = test::DictionaryFixture;

TEST_F(WhereOracle, KeepsTheRecordsPandasSelects) {
    const std::vector<Row> rows = make_rows();
    test::TempDir dir;
    {
        // The inner block closes the data and filter files, and so flushes them, before Python
        // opens them.
        std::ofstream csv(dir.file("data.csv"));
        csv << "id,x,y,name,d\n";
        for (const Row &r : rows) {
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", r.year, r.month, r.day);
            // x holds whole numbers, so the cast loses nothing; a missing x becomes an empty cell.
            csv << r.id << ',' << (r.x_missing ? std::string() : std::to_string(static_cast<int>(r.x))) << ','
                << r.y << ',' << r.name << ',' << date << '\n';
        }
        std::ofstream filters(dir.file("filters.txt"));
        for (const FilterPair &f : kFilters) filters << f.pandas << '\n';
        std::ofstream(dir.file("select.py")) << kScript;
    }
    // pandas runs once for all filters, and the loop below takes one line of its output per
    // filter.
    std::istringstream pandas(run("/usr/bin/python3 '" + dir.file("select.py") + "' '" + dir.file("data.csv") + "' '" +
                                  dir.file("filters.txt") + "'"));

    add(kTypeDouble, "id", 12).add(kTypeDouble, "x", 12).add(kTypeDouble, "y", 12);
    add(kTypeString, "name", 12).add(kTypeDate, "d", 12);
    // Sets the field offsets used below, so it has to follow the last add().
    const int32_t size = lay_out_record(env);
    unsigned char *record = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint64_t>(size), 1, 0));
    env->transfer.record_buffer = record;
    env->transfer.record_buffer_size = size;
    Variable *vx = var_find_by_name(env, "x");

    for (const FilterPair &f : kFilters) {
        ASSERT_EQ(KR_ParseWhere(handle, f.ours, 1), 0) << f.ours << ": " << KR_GetErrorMsg(handle);
        std::string ours;
        for (const Row &r : rows) {
            // Clears the previous record, since names are copied without a terminator: "sam" after
            // "Smythe" would otherwise read "samthe".
            std::memset(record, 0, static_cast<size_t>(size));
            auto put = [&](const char *name, double value) {
                std::memcpy(record + var_find_by_name(env, name)->offset, &value, sizeof value);
            };
            put("id", r.id);
            put("x", r.x);
            put("y", r.y);
            double date = 0;
            date_from_mdy(r.month, r.day, r.year - 1900, &date);
            put("d", date);
            std::memcpy(record + var_find_by_name(env, "name")->offset, r.name.data(), r.name.size());
            // Set on every record, or one missing x would carry over to the next. The buffer still
            // holds a number then, 10 for id 17, so the filter has to go by this flag.
            vx->missing_now = r.x_missing ? kMissingSystem : 0;
            // Stands in for the reader's count that _rownum refers to; ids start at 1, so the
            // pandas side can use df.id.
            env->transfer.records_read = r.id;
            // -1 tells a failed evaluation from a dropped record, 0, and a kept one, 1.
            const int kept = guarded(env, -1, [&] { return where_evaluate(env) ? 1 : 0; });
            ASSERT_GE(kept, 0) << KR_GetErrorMsg(handle);
            if (kept) ours += (ours.empty() ? "" : ",") + std::to_string(r.id);
        }
        std::string theirs;
        // If pandas printed too few lines, theirs stays empty and the comparison fails.
        std::getline(pandas, theirs);
        EXPECT_EQ(ours, theirs) << f.ours << "  <->  " << f.pandas;
        // Two empty lists would agree and prove nothing, so each filter must keep at least one
        // record.
        EXPECT_FALSE(ours.empty()) << f.ours;
    }
}

}  // namespace
}  // namespace kr
