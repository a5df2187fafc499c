// A workbook as the oracle tests compare it with peers: the variable names and type classes, and
// every value in the notation of the peer scripts ("S:text", "N:%.17g", "E" for a value that
// could not be fetched), read through the read-only exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korrapin.h"

namespace kr::test {

struct WorksheetDump {
    std::vector<std::string> names;
    std::vector<int> classes;
    std::vector<std::vector<std::string>> rows;
};

// Reads the workbook at path as format id, through the named range when one is given.
inline WorksheetDump dump_worksheet(int id, const std::string &path, const char *range = nullptr) {
    WorksheetDump o;
    const int h = KR_OpenEnvironment();
    EXPECT_EQ(KR_OpenInputFile(h, id, path.c_str()), 0) << KR_GetErrorMsg(h);
    if (range != nullptr) {
        EXPECT_EQ(KR_SetWksRangeWithName(h, range), 0);
    }
    const int n = KR_ReadDict(h);
    EXPECT_GT(n, 0) << KR_GetErrorMsg(h);
    for (int i = 0; i < n; ++i) {
        o.names.push_back(KR_GetVarName(h, i));
        o.classes.push_back(KR_GetVarType(h, i));
    }
    EXPECT_EQ(KR_InitReadOnlyEx(h), 0);
    while (KR_ReadRecord(h) == 0) {
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i) {
            void *value = nullptr;
            int type_class = 0;
            if (KR_GetVarData(h, i, &value, &type_class) != 0) {
                row.push_back("E");
            } else if (type_class == 2) {
                row.push_back(std::string("S:") + static_cast<const char *>(value));
            } else {
                double d;
                std::memcpy(&d, value, sizeof d);
                char text[64];
                std::snprintf(text, sizeof text, "N:%.17g", d);
                row.push_back(text);
            }
        }
        o.rows.push_back(row);
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return o;
}

}  // namespace kr::test
