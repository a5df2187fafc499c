// Every registry row's flags say what works: a row that does not say it reads only writes a small
// dataset with the row's variant, and a row that does not say it writes only reads a file of its
// format (the file written through a writing row of the same id, else the row's reader must
// exist). Database sources need a data source and are tested with one elsewhere.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "formats/registry.h"
#include "korrapin.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// A file name for a row: its first extension pattern with the wildcards filled in.
std::string file_for(const KR_FormatRecord &r, int index) {
    std::string ext = r.extensions;
    ext = ext.substr(0, ext.find(';'));
    for (char &c : ext)
        if (c == '*' || c == '?') c = '1';
    return "row" + std::to_string(index) + (ext.empty() ? "" : "." + ext);
}

// Writes the CSV file as a user's conversion does: the row's variant, and the first pass over
// the data that some writers need before they open.
int write_as(int handle, const KR_FormatRecord &r, const std::string &csv, const std::string &out) {
    KR_SetOutputOptions(handle, r.format_id, static_cast<int>(r.flags));
    // RATS series take their dates from the first variable unless told there is none.
    if (r.format_id == 63) KR_SetOptionStrStr(handle, "rats-date-var", "none", 0);
    if (KR_OpenInputFile(handle, 18, csv.c_str()) < 0 || KR_ReadDict(handle) < 0) return -1;
    KR_SelectAllVars(handle);
    const int prepass = KR_OutputOptimizeFlags(r.format_id);
    if (prepass > 0) {
        if (KR_OptimizeInitEx(handle, r.format_id, prepass) != 0) return -1;
        const int n = KR_OptimizeDo(handle, 100);
        KR_OptimizeClose(handle);
        if (n < 0) return -1;
    }
    if (KR_OpenOutFile(handle, r.format_id, out.c_str()) < 0) return -1;
    const int n = KR_TransferAllRecords(handle);
    return KR_CloseFiles(handle) == 0 ? n : -1;
}

TEST(FormatRows, EachRowDoesWhatItsFlagsSay) {
    test::TempDir dir;
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "id,x,name\n1,1.5,alpha\n2,-2.25,beta\n3,,gamma\n";
    const int rows = KR_FileInfoGetInfo(-1, nullptr, nullptr, nullptr);
    ASSERT_EQ(rows, 85);
    std::set<int> written_ids;
    std::vector<std::string> written_files(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        const KR_FormatRecord &r = *KR_FileInfoGetPtr(i);
        if ((r.flags & (KR_FORMAT_READ_ONLY | KR_FORMAT_DATABASE)) != 0) continue;
        SCOPED_TRACE(std::to_string(i) + " " + r.short_name + " " + r.description);
        const std::string out = dir.file(file_for(r, i));
        const int handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        const int n = write_as(handle, r, csv, out);
        EXPECT_EQ(n, 3) << KR_GetErrorMsg(handle);
        KR_CloseFiles(handle);
        KR_CloseEnvironment(handle);
        if (n >= 0) {
            written_ids.insert(r.format_id);
            written_files[static_cast<size_t>(i)] = out;
        }
    }
    for (int i = 0; i < rows; ++i) {
        const KR_FormatRecord &r = *KR_FileInfoGetPtr(i);
        if ((r.flags & (KR_FORMAT_WRITE_ONLY | KR_FORMAT_DATABASE)) != 0) continue;
        SCOPED_TRACE(std::to_string(i) + " " + r.short_name + " " + r.description);
        const ReaderOps &reader = format_ops(r.format_id).reader;
        EXPECT_TRUE(reader.read_dict != nullptr && reader.read_record != nullptr);
        // A file of the id from a writing row: the same row's, else the first such row's.
        std::string file = written_files[static_cast<size_t>(i)];
        for (int k = 0; file.empty() && k < rows; ++k)
            if (KR_FileInfoGetPtr(k)->format_id == r.format_id) file = written_files[static_cast<size_t>(k)];
        if (file.empty()) continue;
        const int handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        const std::string back = dir.file("back" + std::to_string(i) + ".csv");
        EXPECT_EQ(KR_TransferData(handle, r.format_id, file.c_str(), 18, back.c_str()), 3) << KR_GetErrorMsg(handle);
        KR_CloseEnvironment(handle);
    }
}

// A short name chooses one row for each direction: rows that share it and can both be read (or
// both written) are one format id, or have different extensions, by which the command tells them
// apart.
TEST(FormatRows, AShortNameNamesOneFormatForEachDirection) {
    const int rows = KR_FileInfoGetInfo(-1, nullptr, nullptr, nullptr);
    for (unsigned excluded : {KR_FORMAT_WRITE_ONLY, KR_FORMAT_READ_ONLY}) {
        for (int i = 0; i < rows; ++i) {
            const KR_FormatRecord &a = *KR_FileInfoGetPtr(i);
            if ((a.flags & excluded) != 0) continue;
            for (int k = i + 1; k < rows; ++k) {
                const KR_FormatRecord &b = *KR_FileInfoGetPtr(k);
                if ((b.flags & excluded) != 0 || std::string(a.short_name) != b.short_name) continue;
                EXPECT_TRUE(a.format_id == b.format_id || std::string(a.extensions) != b.extensions)
                    << i << " and " << k << " are both '" << a.short_name << "'";
            }
        }
    }
}

}  // namespace
}  // namespace kr
