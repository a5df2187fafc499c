/*
 * Feeds byte strings through the text input stream and compares the UTF-8 lines that come out,
 * along with the messages raised on the way. The fixture holds the bytes, the file object over
 * them and the stream on top; its open builds the chain and lines drains it up to the end or a
 * fatal error. Closing runs in the opposite order, stream before file, and a test that opens again
 * closes both first. Option slots in the shared environment steer newline substitution, quoted
 * newline limits and encoding errors, and they stay set across the streams of one test.
 */
#include "platform/text_input_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/file_object.h"
#include "support/message_capture.h"
#include "support/text_encode.h"

namespace kr {
namespace {

using test::TextForm;

// Holds one chain of bytes, file and stream at a time, on top of the environment, handle and
// captured messages of MessageEnv.
struct TextStream : test::MessageEnv {
    std::string data;
    FileObject *file = nullptr;
    TextInputStream *stream = nullptr;

    // The stream reads from the file, so it is closed first, and the base class goes last because
    // both were opened with its environment. Tests that have closed their objects set the pointers
    // to null, which both close functions must accept.
    void TearDown() override {
        tstream_close(stream, 1);
        fobj_close(file);
        test::MessageEnv::TearDown();
    }
    // Does not close what an earlier call opened. On failure the result is null but the file is
    // still open and has to be closed by the test. A quote of 0 leaves quoting off.
    TextInputStream *open(const std::string &bytes, const char *encoding, int quote = 0) {
        // The file is given a pointer to these bytes, so they are kept in the fixture; a temporary
        // argument would be gone before the first line is read.
        data = bytes;
        file = fobj_open_memory(env, data.data(), static_cast<int64_t>(data.size()), "text.csv");
        stream = tstream_open(env, file, encoding, 0);
        if (stream != nullptr && quote != 0) tstream_set_quote(stream, quote);
        return stream;
    }
    // Every line up to the end; a fatal error ends the list with "FATAL: " and its message.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (;;) {
            const char *text = nullptr;
            uint32_t length = 0;
            // A fatal error does not return from tstream_read_line; guarded catches it and yields
            // -2, which keeps it apart from 1 for a line and from the ordinary end.
            int rc = guarded(env, -2, [&] { return tstream_read_line(stream, &text, &length); });
            if (rc == -2) {
                out.push_back(std::string("FATAL: ") + KR_GetErrorMsg(handle));
                break;
            }
            if (rc != 1) break;
            // The length and the terminator must agree, which also shows that no NUL byte is left
            // inside a line.
            EXPECT_EQ(std::strlen(text), length);
            out.emplace_back(text, length);
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

// The mark outranks the encoding argument, which is ISO-8859-1 throughout. The text has characters
// of two, three and four UTF-8 bytes, the last of which takes a surrogate pair in UTF-16. Its
// final line has no line end and must still be returned.
TEST_F(TextStream, ByteOrderMarksOfEveryFormReadAsTheSameUtf8Lines) {
    const std::string text = "Zo\xC3\xAB, 1\r\n\xF0\x9F\x98\x80 two \xE2\x82\xAC\nlast";
    const Lines expected = {"Zo\xC3\xAB, 1", "\xF0\x9F\x98\x80 two \xE2\x82\xAC", "last"};
    struct Case {
        TextForm form;
        const char *name;
        const char *info;
    } cases[] = {
        {TextForm::Utf8, "UTF-8", "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-8."},
        {TextForm::Utf16Le, "UTF-16LE", "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-16LE."},
        {TextForm::Utf16Be, "UTF-16BE", "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-16BE."},
        {TextForm::Utf32Le, "UTF-32LE", "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-32LE."},
        {TextForm::Utf32Be, "UTF-32BE", "Info:\tBOM was detected, the file encoding is UTF-32BE."},
    };
    for (const Case &c : cases) {
        // Clearing the messages makes sure that the info line found below comes from this row.
        messages.clear();
        ASSERT_NE(open(test::encode_text(text, c.form), "ISO-8859-1"), nullptr) << c.name;
        EXPECT_STREQ(stream->encoding, c.name);
        EXPECT_TRUE(saw(c.info)) << c.name << all_messages();
        EXPECT_EQ(lines(), expected) << c.name;
        // Decoding has to start afresh after a rewind, and the mark must not turn up as a
        // character in front of the first line.
        tstream_rewind(stream);
        EXPECT_EQ(lines(), expected) << c.name << " after rewind";
        tstream_close(stream, 1);
        fobj_close(file);
        stream = nullptr;
        file = nullptr;
    }
}

// The rows break off or go wrong at different bytes of a mark, and each place has its own code. FF
// FE alone is an error too, since the bytes behind it decide between UTF-16LE and UTF-32LE. With
// 00 00 FE the code is -1 when the data ends there and -423 when a wrong fourth byte follows.
TEST_F(TextStream, BadByteOrderMarks) {
    struct Case {
        std::string bytes;
        int code;
    } cases[] = {
        {"\xEF\x41xx", -418}, {"\xFF\x41xx", -420}, {"\xFF\xFE", -419}, {"\xFE\x41xx", -421},
        {std::string("\0\0", 2), -422}, {std::string("\0\0\x41", 3), -434}, {std::string("\0\0\xFE", 3), -1},
        {std::string("\0\0\xFE\x41", 4), -423},
    };
    for (const Case &c : cases) {
        messages.clear();
        EXPECT_EQ(open(c.bytes, "UTF-8"), nullptr);
        EXPECT_TRUE(saw("Error:\tThe input file cannot be transferred because BOM (Byte Order Mark) detection failed, "
                        "error code: " + std::to_string(c.code) + "."))
            << c.code << all_messages();
        fobj_close(file);
        file = nullptr;
        // Runs the detector directly on a newly opened file, so that it starts at the first byte,
        // and checks that its return value is the code shown in the message.
        TextInputStream probe;
        data = c.bytes;
        file = fobj_open_memory(env, data.data(), static_cast<int64_t>(data.size()), "t");
        EXPECT_EQ(tstream_detect_bom(env, &probe, file), c.code);
        fobj_close(file);
        file = nullptr;
    }
}

// Two file objects are in play: the stream reads the one made by open, but the message names the
// transfer's input file, "tiny.csv", and the error bit is set on that one.
TEST_F(TextStream, AFileOfOneByteIsEmpty) {
    FileObject *input = fobj_open_memory(env, "x", 1, "tiny.csv");
    env->transfer.input_file = input;
    EXPECT_EQ(open("x", "UTF-8"), nullptr);
    EXPECT_TRUE(saw("Error:\tThe input file tiny.csv  cannot be read, is the file empty?")) << all_messages();
    EXPECT_NE(input->error_bits & 1u, 0u);
    // Detached before it is closed, so the environment does not keep a pointer to a closed file
    // during TearDown.
    env->transfer.input_file = nullptr;
    fobj_close(input);
}

TEST_F(TextStream, MemoryDetection) {
    TextInputStream s;
    // Preset to another name, so the check below proves that detection replaced it.
    s.encoding = "UTF-8";
    const unsigned char le32[] = {0xFF, 0xFE, 0x00, 0x00};
    EXPECT_EQ(tstream_detect_bom_memory(env, &s, le32, 4), 0);
    EXPECT_STREQ(s.encoding, "UTF-16LE");  // never UTF-32LE from memory
    EXPECT_TRUE(saw("Info:\tBOM (Byte Order Mark) was detected, the used encoding is UTF-16LE."));
    const unsigned char be32[] = {0x00, 0x00, 0xFE};
    // Cut short data gives the same codes as in a file: three bytes of a UTF-32BE mark give -1,
    // two zero bytes -422.
    EXPECT_EQ(tstream_detect_bom_memory(env, &s, be32, 3), -1);
    EXPECT_EQ(tstream_detect_bom_memory(env, &s, be32, 2), -422);
}

// With quoting on, a backslash quote becomes a doubled quote, so the number of quotes stays even
// and the field stays closed. Trailing blanks go, but a line of blanks keeps one, which sets it
// apart from an empty line. CR, LF and CR LF each end one line.
TEST_F(TextStream, LineAssembly) {
    struct Case {
        const char *what;
        std::string text;
        int quote;
        Lines expected;
    } cases[] = {
        {"quoted line end joins two lines", "a,\"x\ny\",b\nnext\n", '"', {"a,\"x y\",b", "next"}},
        {"backslash quote", "a,\"say \\\"hi\\\"\",b\n", '"', {"a,\"say \"\"hi\"\"\",b"}},
        {"blank lines", "   \n\nab  \n", 0, {" ", "", "ab"}},
        {"NUL and 26 dropped", std::string("a\0b\x1A" "c\n", 6), 0, {"abc"}},
        {"lone CR ends a line", "one\rtwo\r\nthree", 0, {"one", "two", "three"}},
        {"backslash before other bytes", "a\\b\n", 0, {"a\\b"}},
        {"backslash quote without quoting stays", "a\\\"b\\\"\n", 0, {"a\\\"b\\\""}},
        {"no quote character: line ends always end", "a,\"x\ny\"\n", 0, {"a,\"x", "y\""}},
        {"a line longer than the first buffer", std::string(40000, 'x') + "\nz", 0, {std::string(40000, 'x'), "z"}},
    };
    // Line ends inside quotes are replaced by this character. The slot belongs to the environment,
    // so one setting serves all rows.
    env->option_slots[kSlotAsciiNlSubst] = ' ';
    for (const Case &c : cases) {
        ASSERT_NE(open(c.text, nullptr, c.quote), nullptr);
        EXPECT_EQ(lines(), c.expected) << c.what;
        tstream_close(stream, 1);
        fobj_close(file);
        stream = nullptr;
        file = nullptr;
    }
}

TEST_F(TextStream, PlainFileWindowsGiveTheLinesOfMemory) {
    // Lines with every byte the line loop must look at, many times the size of a file window, so
    // that window ends fall inside quotes, between CR and LF and beside backslashes.
    std::string text;
    // The run of 0 to 96 'y' bytes changes the length from record to record, so the pattern keeps
    // shifting against the window ends. The line ends rotate through CR LF, CR and LF.
    for (int i = 0; text.size() < 600000; ++i)
        text += std::to_string(i) + ",\"a\r\nb\",\"say \\\"x\\\"\"," + std::string(static_cast<size_t>(i % 97), 'y') +
                std::string("\0\x1A", 2) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    env->option_slots[kSlotAsciiNlSubst] = ' ';
    ASSERT_NE(open(text, nullptr, '"'), nullptr);
    // The lines read from memory are the reference for the reading from disk further down.
    const Lines from_memory = lines();
    tstream_close(stream, 1);
    fobj_close(file);
    stream = nullptr;
    const std::string path = testing::TempDir() + "window_lines.csv";
    FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    file = fobj_open(env, path.c_str(), "rb", 4096);
    ASSERT_NE(file, nullptr);
    stream = tstream_open(env, file, nullptr, 0);
    ASSERT_NE(stream, nullptr);
    tstream_set_quote(stream, '"');
    EXPECT_EQ(lines(), from_memory);
    // Two equally short results would also compare equal, so this rules out that both readings
    // broke off early.
    EXPECT_GT(from_memory.size(), 5000u);
    // The CR LF inside quotes is one line end and takes one substitute.
    EXPECT_EQ(from_memory[1], "1,\"a b\",\"say \"\"x\"\"\",y");
    std::remove(path.c_str());
}

// Quotes inside the runs of ordinary bytes are counted there: a line end inside quotes joins the
// lines wherever the quotes fall among the 16-byte blocks, and an odd count is still fatal. The
// lines expected come from the quotes' parity, counted here byte by byte.
TEST_F(TextStream, QuotesAmongLongRunsKeepTheirParity) {
    env->option_slots[kSlotAsciiNlSubst] = ' ';
    // A simple model of the stream: a quote flips the state, a newline outside quotes starts a
    // line and one inside becomes a blank. It holds for these texts because they have no CR,
    // backslash or trailing blanks, which the stream treats specially.
    auto expected_lines = [](const std::string &text) {
        Lines out(1);
        bool inside = false;
        for (const char c : text) {
            if (c == '"') inside = !inside;
            if (c == '\n' && !inside) {
                out.emplace_back();
                continue;
            }
            out.back() += c == '\n' ? ' ' : c;
        }
        // The final newline opens one more, empty line in the model, which the stream does not
        // return.
        if (out.back().empty()) out.pop_back();
        return out;
    };
    // The first quote sits at offset pad, so it passes through all positions of a 16-byte block
    // more than twice. The runs a and b always add up to 40 bytes.
    for (size_t pad = 0; pad <= 40; ++pad) {
        const std::string a(pad, 'a'), b(40 - pad, 'b');
        const std::string text = a + "\"" + b + "\n" + a + "\",\"" + b + "\"\n" + "\"" + a + "\"\"" + b + "\"," +
                                 a + "\n" + a + "\"\"\"\"" + b + "\n";
        ASSERT_NE(open(text, nullptr, '"'), nullptr);
        EXPECT_EQ(lines(), expected_lines(text)) << pad;
        tstream_close(stream, 1);
        fobj_close(file);
        stream = nullptr;
        file = nullptr;
    }
    // Three quotes in a long line leave it open to the end of the text.
    ASSERT_NE(open(std::string(30, 'x') + "\"a\"b\"" + std::string(30, 'y') + "\nz\n", nullptr, '"'), nullptr);
    // The third quote opens a field that takes in the newline and the "z" behind it, so no line at
    // all comes out before the error.
    EXPECT_EQ(lines(), (Lines{"FATAL: One or more character variables in your file contain unmatched string quote "
                              "characters starting from the line 1. The  transfer will be canceled."}));
    // The pointers need no reset here because the next open assigns both.
    tstream_close(stream, 1);
    fobj_close(file);
    // Without a quote character a quote is a byte like any other.
    ASSERT_NE(open(std::string(20, 'x') + "\"" + std::string(20, 'y') + "\nz\n", nullptr, 0), nullptr);
    EXPECT_EQ(lines(), (Lines{std::string(20, 'x') + "\"" + std::string(20, 'y'), "z"}));
}

TEST_F(TextStream, UnmatchedQuoteIsFatal) {
    ASSERT_NE(open("a\nb,\"open\nmore", nullptr, '"'), nullptr);
    EXPECT_EQ(lines(), (Lines{"a", "FATAL: One or more character variables in your file contain unmatched string quote "
                                    "characters starting from the line 2. The  transfer will be canceled."}));
}

// The record "a\nb\nc" has two quoted newlines against a limit of 1. The slots choose between
// warning and stopping, but they have no effect until tstream_enable_nl_limit switches the check
// on for the stream.
TEST_F(TextStream, QuotedNewlineLimit) {
    env->option_slots[kSlotAsciiNlSubst] = '|';
    env->option_slots[kSlotQuotedNl] = 1;  // warn
    env->option_slots[kSlotQuotedNlLimit] = 1;
    ASSERT_NE(open("\"a\nb\nc\"\n", nullptr, '"'), nullptr);
    EXPECT_EQ(lines(), Lines{"\"a|b|c\""});  // the check is off until switched on
    EXPECT_FALSE(saw_containing("Warning"));
    tstream_rewind(stream);
    tstream_enable_nl_limit(stream, 1);
    // In warning mode the line still arrives whole; the message is the one difference from the
    // first reading.
    EXPECT_EQ(lines(), Lines{"\"a|b|c\""});
    EXPECT_TRUE(saw("Warning: At or about Line 1, more than your limit of 1 quoted newlines were encountered."))
        << all_messages();
    EXPECT_EQ(env->info_categories[2], 0x0FFFFFFFu);

    env->option_slots[kSlotQuotedNl] = 2;  // stop
    tstream_close(stream, 1);
    fobj_close(file);
    // The check was switched on for the stream just closed, so the new one has to switch it on
    // again. The reported line is 2, where the quoted record begins.
    ASSERT_NE(open("x\n\"a\nb\nc\"\n", nullptr, '"'), nullptr);
    tstream_enable_nl_limit(stream, 1);
    EXPECT_EQ(lines(), (Lines{"x", "FATAL: At or about Line 2, more than your limit of 1 quoted newlines were "
                                   "encountered, transfer was stopped, the output file may be incomplete."}));
}

// There is no mark here, so the encoding argument decides and E9 becomes C3 A9. The encoders
// belong to the environment's transfer data and not to the stream, which is why their flags are
// read there.
TEST_F(TextStream, OtherEncodingsAreTranscoded) {
    ASSERT_NE(open("caf\xE9\nplain\n", "ISO-8859-1"), nullptr);
    EXPECT_EQ(lines(), (Lines{"caf\xC3\xA9", "plain"}));
    EXPECT_NE(env->transfer.input_encoders[1].flags & ENC_FIXED_BUFFER, 0u);
    EXPECT_NE(env->transfer.input_encoders[0].flags & ENC_PASS_THROUGH, 0u);
}

// E9 announces a three-byte sequence, but a blank follows. One '_' replaces the bad byte alone;
// the blank and the rest of the line stay.
TEST_F(TextStream, InvalidUtf8BehindAUtf8MarkIsSubstituted) {
    ASSERT_NE(open("\xEF\xBB\xBF" "ok \xC3\xA9\nbad \xE9 byte\n", "UTF-8"), nullptr);
    EXPECT_EQ(lines(), (Lines{"ok \xC3\xA9", "bad _ byte"}));
}

// Regression (found by fuzzing): glibc's UTF-8 decoder passes bytes beyond U+10FFFF through.
TEST_F(TextStream, Utf8BeyondUnicodeNeverLeavesTheStream) {
    // The literal is split so that b and f are not read as part of the hex escape. F5 91 9E 9D
    // would decode to a value above U+10FFFF and gives one '_' for each of its four bytes.
    ASSERT_NE(open("\x9d" "bf\xE9 \xF5\x91\x9E\x9D\n", "UTF-8"), nullptr);
    EXPECT_EQ(lines(), Lines{"_bf_ ____"});
}

TEST_F(TextStream, LoneSurrogatesAreEncodingErrors) {
    // In UTF-16LE this is a mark, "a", D800, "b" and a newline. D800 needs a low surrogate behind
    // it and gets "b". The explicit lengths keep the NUL bytes in the strings.
    std::string bytes = std::string("\xFF\xFE" "a\0", 4) + std::string("\x00\xD8", 2) + std::string("b\0\n\0", 4);
    ASSERT_NE(open(bytes, "UTF-8"), nullptr);
    EXPECT_EQ(lines(), Lines{"a_b"});
    EXPECT_EQ(env->option_slots[kSlotEncErrorLimit], 99);
    // The slot is changed on an open stream and works from the next reading: the same bytes that
    // gave "a_b" now end in a fatal error, with no partial line before it.
    env->option_slots[kSlotEncErrors] = 0;
    tstream_rewind(stream);
    Lines got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "FATAL: An encoding error has been encountered, execution will be stopped. Please check your "
                      "encoding options.");
}

TEST_F(TextStream, MarkMovesTheRewindTarget) {
    ASSERT_NE(open("head\nbody 1\nbody 2\n", nullptr), nullptr);
    const char *text;
    uint32_t length;
    ASSERT_EQ(tstream_read_line(stream, &text, &length), 1);
    // The target becomes the first line not yet returned, so a rewind lands on "body 1" and no
    // longer on "head".
    tstream_mark(stream);
    EXPECT_EQ(lines(), (Lines{"body 1", "body 2"}));
    tstream_rewind(stream);
    EXPECT_EQ(lines(), (Lines{"body 1", "body 2"}));
}

// A semicolon ends a statement here and is dropped, while line ends turn into the substitute. The
// newline behind "a = 1;" therefore becomes the blank in front of "b".
TEST_F(TextStream, StatementMode) {
    env->option_slots[kSlotAsciiNlSubst] = ' ';
    ASSERT_NE(open("a = 1;\nb\n= 2;", nullptr), nullptr);
    stream->statement_mode = 1;
    EXPECT_EQ(lines(), (Lines{"a = 1", " b = 2"}));  // line ends are kept (as the substitute)
}

// The exported functions work on a FILE that stays the caller's: closing the reader does not close
// it. An invalid handle gives null, and the end of the text gives -1, after which a rewind still
// works.
TEST_F(TextStream, LineReaderExportsOverACStream) {
    std::string text = test::encode_text("first\nsecond \xE2\x82\xAC\n", TextForm::Utf16Be);
    // fmemopen reads straight from the string's memory, so the string has to stay in place until
    // the FILE is closed.
    FILE *f = fmemopen(text.data(), text.size(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(KR_LineReaderOpen(-1, f, "UTF-8", 0), nullptr);
    void *reader = KR_LineReaderOpen(handle, f, "UTF-8", 0);
    ASSERT_NE(reader, nullptr);
    const char *line = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KR_LineReaderReadLine(reader, &line, &length), 1);
    EXPECT_STREQ(line, "first");
    ASSERT_EQ(KR_LineReaderReadLine(reader, &line, &length), 1);
    EXPECT_STREQ(line, "second \xE2\x82\xAC");
    EXPECT_EQ(KR_LineReaderReadLine(reader, &line, &length), -1);
    KR_LineReaderRewind(reader);
    ASSERT_EQ(KR_LineReaderReadLine(reader, &line, &length), 1);
    EXPECT_STREQ(line, "first");

    std::string other = "\xEF\xBB\xBFthird\n";
    FILE *g = fmemopen(other.data(), other.size(), "rb");
    // Attached while "second" is still unread, which must not turn up again. The encoding is
    // detected anew, since the first file was UTF-16BE and this one has a UTF-8 mark.
    EXPECT_EQ(KR_LineReaderAttachFile(reader, g), 0);
    ASSERT_EQ(KR_LineReaderReadLine(reader, &line, &length), 1);
    EXPECT_STREQ(line, "third");
    // The reader goes first, while the FILE it reads from is still open.
    KR_LineReaderClose(reader);
    std::fclose(f);
    std::fclose(g);
}

}  // namespace
}  // namespace kr
