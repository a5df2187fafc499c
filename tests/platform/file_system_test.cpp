/*
 * Checks how input files are opened through zlib, how the temporary directory is chosen, and the
 * limits of the small copy helpers. The fixture opens an environment and installs a capture
 * function, so that the information messages sent during a call collect in g_messages and can be
 * compared word for word. Tests clear that list before the calls whose messages they count.
 * Descriptor counts taken before and after show whether opening, failing and closing leave
 * anything open.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::TempDir;

std::vector<std::string> g_messages;
// Copies the text into a string, so the message need not outlive the call.
int capture(int, const char *text, int, int64_t) {
    g_messages.emplace_back(text);
    return 0;
}

struct FileSystem : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    TempDir dir;
    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        env = env_lookup(handle);
        ASSERT_NE(env, nullptr);
        env->info_function = capture;
        env->info_enable = 1;
        env->info_categories[2] = 0x3FFFFFFF;
        g_messages.clear();
    }
    void TearDown() override { KR_CloseEnvironment(handle); }
    // Replaces the option string in slot 189 - 48 = 141. A previous string is freed only if the
    // slot is marked as owned. The new one comes from strdup, to match that free, and is marked as
    // owned in turn.
    void set_tmp_option(const char *text) {
        constexpr int kSlot = 189 - 48;
        if (env->option_slot_owned[kSlot]) std::free(reinterpret_cast<char *>(env->option_slots[kSlot]));
        env->option_slots[kSlot] = reinterpret_cast<int64_t>(strdup(text));
        env->option_slot_owned[kSlot] = 1;
    }
};

// The iterator's own descriptor on the directory is counted as well. It is there in each count, so
// only the difference between two counts has meaning.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// gzread hands through data without a gzip header unchanged, so one helper serves both kinds of
// file. The loop ends at 0 for the end of the data and at a negative value for an error.
std::string read_all(gzFile gz) {
    std::string out;
    char buf[4096];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST_F(FileSystem, CompressedAndPlainInputReadTheSame) {
    std::string text;
    // Makes 488890 bytes, which takes read_all 120 filled or partly filled buffers of 4096 bytes.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the survey\n";
    const std::string plain = dir.file("data.txt");
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // gzip reads it.
    std::ofstream(plain, std::ios::binary) << text;
    const std::string command = "gzip -c '" + plain + "' > '" + dir.file("data.txt.gz") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const int before = open_descriptors();
    struct Case {
        std::string path;
        int32_t flag;
    } cases[] = {{plain, 0}, {dir.file("data.txt.gz"), 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int64_t size = -1;
        unsigned char header[5] = {};
        int32_t gzip = 0;
        g_messages.clear();
        gzFile gz = open_compressed_input(env, c.path.c_str(), "rb", 1047776, &size, header, 5, &gzip, nullptr);
        ASSERT_NE(gz, nullptr);
        EXPECT_EQ(gzip, c.flag);
        // The size is the length on disk; for the compressed case that is the compressed length,
        // not that of the text.
        EXPECT_EQ(size, static_cast<int64_t>(std::filesystem::file_size(c.path)));
        // The whole text arrives although 5 header bytes were asked for as well, so looking at the
        // header must not use up input.
        EXPECT_EQ(read_all(gz), text);
        EXPECT_EQ(gzclose(gz), Z_OK);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0], std::string("Info:\t") + (c.flag ? "Compressed file [" : "File [") + c.path + "] (" +
                                     std::to_string(size) +
                                     " bytes long) will be opened using full buffering, the buffer size: 1047776 bytes");
    }
    // The flag is only ever set, and the texts without a size and with the default buffer.
    int32_t gzip = 1;
    unsigned char header[2];
    g_messages.clear();
    gzFile gz = open_compressed_input(env, plain.c_str(), "rb", 0, nullptr, header, 2, &gzip, nullptr);
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(gzip, 1);
    EXPECT_EQ(read_all(gz), text);
    gzclose(gz);
    ASSERT_EQ(g_messages.size(), 1u);
    // The file is plain, but the wording follows the flag, which was already 1 on entry.
    EXPECT_EQ(g_messages[0], "Info:\tCompressed file [" + plain +
                                 "] will be opened using default buffer, the buffer size: 0 bytes");

    gz = open_gz_file(dir.file("data.txt.gz").c_str(), "rb");
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(read_all(gz), text);
    gzclose(gz);
    // Every descriptor opened on the way is closed again.
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(FileSystem, CompressedInputFailures) {
    const std::string tiny = dir.file("tiny");
    std::ofstream(tiny, std::ios::binary) << "abc";
    unsigned char header[5];
    int32_t gzip = 0;
    const int before = open_descriptors();
    // The file has 3 bytes and the header needs 5, so the open fails after the file was found. The
    // descriptor count below covers this path too.
    EXPECT_EQ(open_compressed_input(env, tiny.c_str(), "rb", 100, nullptr, header, 5, &gzip, nullptr), nullptr);
    EXPECT_EQ(open_compressed_input(env, dir.file("absent").c_str(), "rb", 100, nullptr, nullptr, 0, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(open_gz_file(dir.file("absent").c_str(), "rb"), nullptr);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(FileSystem, TemporaryDirectoryByOption) {
    char buffer[300];
    const char *tmpdir = std::getenv("TMPDIR");
    std::string system_dir = tmpdir != nullptr && std::filesystem::is_directory(tmpdir) ? tmpdir : "/tmp";
    if (system_dir.back() != '/') system_dir += '/';

    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. "SYSTEM" and "system-wide" both select the system directory, as does having no
    // option.
    for (const char *option : {static_cast<const char *>(nullptr), "SYSTEM", "system-wide"}) {
        if (option != nullptr) set_tmp_option(option);
        g_messages.clear();
        int n = get_temp_directory(env, buffer, sizeof buffer);
        EXPECT_EQ(n, static_cast<int>(system_dir.size()));
        EXPECT_EQ(std::string(buffer), system_dir);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0], "Info:\tSystem defined temporary directory \"" + system_dir + "\" will be used");
    }
    set_tmp_option("/data1");
    g_messages.clear();
    // A user directory is returned as given, with no slash added, while the system one ends in a
    // slash.
    EXPECT_EQ(get_temp_directory(env, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "/data1");
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Info:\tUser defined temporary directory \"/data1\" will be used");
    // Room for 4 means 3 characters and the terminator, and the result is the cut length.
    EXPECT_EQ(get_temp_directory(env, buffer, 4), 3);
    EXPECT_STREQ(buffer, "/da");

    EXPECT_EQ(get_system_temp_directory(env, nullptr, 100), -1);
    EXPECT_EQ(get_system_temp_directory(env, buffer, 2), -1);
}

TEST_F(FileSystem, AbsentTmpdirFallsBackToTmp) {
    const char *saved = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer from getenv. The value is put
    // back at the end, since the environment is shared by all tests in the process.
    std::string keep = saved != nullptr ? saved : "";
    // A TMPDIR that does not exist falls back to /tmp.
    setenv("TMPDIR", dir.file("gone").c_str(), 1);
    char buffer[300];
    EXPECT_EQ(get_system_temp_directory(env, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "/tmp/");
    if (saved != nullptr) setenv("TMPDIR", keep.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(ByteCopies, BoundedCopiesFollowTheirContracts) {
    char small[4];
    // Returns the full source length, 6, though only 3 characters and the terminator fit. A result
    // not below the room, as 6 against 4, reveals the cut. With no room at all, nothing is
    // written, not even a terminator.
    EXPECT_EQ(copy_text_bounded(small, "abcdef", 4), 6u);
    EXPECT_STREQ(small, "abc");
    char untouched[2] = {'x', 'y'};
    EXPECT_EQ(copy_text_bounded(untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched[0], 'x');
    char room[10];
    EXPECT_EQ(copy_text_bounded(room, "abc", sizeof room), 3u);
    EXPECT_STREQ(room, "abc");
    copy_string(room, "hello");
    EXPECT_STREQ(room, "hello");

    char out[10] = {};
    // The stop byte is copied and counted, giving 3 for "ab;". If it doesn't occur within the
    // limit, the limit itself is returned, as with 4 below.
    EXPECT_EQ(memccpy_count(out, "ab;cd", ';', 5), 3u);
    EXPECT_EQ(std::string(out), "ab;");
    EXPECT_EQ(memccpy_count(out, "abcde", ';', 4), 4u);
}

}  // namespace
}  // namespace kr
