// JSON-stat cubes unfolded by the korrapin command, judged by jsonstat-toolkit (npm, pinned in
// tests/oracle/jsonstat/package.json, installed into the build tree): the CSV korrapin writes and
// the CSV pspp-convert makes of the .sav korrapin writes hold the toolkit's rows and columns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

namespace fs = std::filesystem;

const fs::path kOracleSource = fs::path(KR_TEST_DATA_DIR).parent_path() / "oracle" / "jsonstat";
const fs::path kNpmDir = fs::path(KR_TOOL_PATH).parent_path().parent_path() / "npm-jsonstat";

class JsonStatOracle : public testing::Test {
  protected:
    // ctest runs tests in processes of their own, several at once: npm runs under a lock, once.
    static void SetUpTestSuite() {
        std::error_code ignored;
        fs::create_directories(kNpmDir, ignored);
        for (const char *name : {"package.json", "package-lock.json", "compare.cjs"}) {
            const fs::path staged = kNpmDir / (std::string(name) + ".tmp" + std::to_string(::getpid()));
            fs::copy_file(kOracleSource / name, staged, fs::copy_options::overwrite_existing, ignored);
            fs::rename(staged, kNpmDir / name, ignored);
        }
        const std::string log = (kNpmDir / ("npm-install-" + std::to_string(::getpid()) + ".log")).string();
        npm_ok_ = run_logged("cd '" + kNpmDir.string() +
                                 "' && flock .npm.lock sh -c '[ -f node_modules/jsonstat-toolkit/package.json ] || "
                                 "npm install --no-audit --no-fund'",
                             log) == 0;
        if (!npm_ok_) npm_log_ = text_of(log);
        fs::remove(log, ignored);
    }
    void SetUp() override { ASSERT_TRUE(npm_ok_) << "npm could not install jsonstat-toolkit:\n" << npm_log_; }

    // The documents: the generator's and the hand-written fixtures.
    std::vector<fs::path> documents() {
        std::vector<fs::path> out;
        EXPECT_EQ(run_logged("/usr/bin/python3 '" + (kOracleSource / "make_cubes.py").string() + "' '" + dir.path() + "'",
                             dir.file("make.log")),
                  0)
            << text_of(dir.file("make.log"));
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".json") out.push_back(e.path());
        for (const auto &e : fs::directory_iterator(fs::path(KR_TEST_DATA_DIR) / "jsonstat"))
            if (e.path().extension() == ".json") out.push_back(e.path());
        return out;
    }

    // An empty text when the table holds the toolkit's unfolding, else what differs.
    std::string compare(const fs::path &document, const std::string &csv) {
        const std::string log = dir.file("compare.log");
        const int rc = run_logged("node '" + (kNpmDir / "compare.cjs").string() + "' '" + document.string() + "' '" + csv + "'", log);
        return rc == 0 ? std::string() : "differs from jsonstat-toolkit:\n" + text_of(log);
    }

    kr::test::TempDir dir;
    static inline bool npm_ok_ = false;
    static inline std::string npm_log_;
};

TEST_F(JsonStatOracle, CsvHoldsTheToolkitsRows) {
    const std::vector<fs::path> docs = documents();
    ASSERT_GE(docs.size(), 8u);
    for (const fs::path &doc : docs) {
        SCOPED_TRACE(doc.filename().string());
        // The formats come from the extensions; the document's UTF-8 passes whatever in-encoding says.
        const std::string csv = dir.file(doc.stem().string() + ".csv");
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -s in-encoding=latin1 '" + doc.string() + "' '" + csv + "'",
                             dir.file("tool.log")),
                  0)
            << text_of(dir.file("tool.log"));
        EXPECT_EQ(compare(doc, csv), "");
    }
}

TEST_F(JsonStatOracle, PsppReadsTheToolkitsRowsFromTheSavFile) {
    for (const fs::path &doc : documents()) {
        SCOPED_TRACE(doc.filename().string());
        const std::string sav = dir.file(doc.stem().string() + ".sav");
        const std::string csv = dir.file(doc.stem().string() + ".pspp.csv");
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " '" + doc.string() + "' '" + sav + "'", dir.file("tool.log")), 0)
            << text_of(dir.file("tool.log"));
        ASSERT_EQ(run_logged("pspp-convert '" + sav + "' '" + csv + "'", dir.file("pspp.log")), 0)
            << text_of(dir.file("pspp.log"));
        EXPECT_EQ(compare(doc, csv), "");
    }
}

}  // namespace
