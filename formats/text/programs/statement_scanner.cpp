/*
 * Cuts a SAS or SPSS program into its statements and keeps the text of each for later parsing.
 * ProgramStatementScanner reads line by line, finds the keyword in a statement table, spools the
 * text up to the terminator into a memory file and then calls the callback; FetchProgramStatement
 * reads that text back. The table carries the shared state, namely the hit counts and for each
 * occurrence its lines, length and spool file, so scanner, fetch and reset must be given the same
 * table and store. The remaining functions serve the parsing that follows: growing buffers,
 * skipping data lines, reading tokens and looking up variables and keywords.
 */
#include "formats/text/programs/statement_scanner.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/messages.h"
#include "formats/text/line_reader.h"
#include "formats/text/programs/syntax_tokenizer.h"
#include "platform/file_object.h"
#include "platform/memfile.h"

namespace kr {

namespace {

// match is the number of characters compared, which may differ from the keyword's length. A null
// tag marks a statement that is recognised and passed over, and a repeat of 0 lets just the first
// occurrence be followed.
ProgramStatementRecord row(uint32_t index, const char *keyword, uint32_t match, const char *tag, uint32_t repeat) {
    ProgramStatementRecord r;
    r.keyword = keyword;
    r.match_length = match;
    r.statement_index = index;
    r.tag = tag;
    r.repeat = repeat;
    return r;
}

// Changes the 26 ASCII letters and nothing else, whatever the locale, so bytes of accented or
// multibyte characters must match exactly.
unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// The keyword, read as if padded with NULs, against the first n characters of text.
bool keyword_matches(const char *keyword, uint32_t n, const char *text) {
    // Once the keyword has ended its bytes are no longer read, so n may be larger than the
    // keyword. The text has no such guard: the caller must make sure that it holds n characters.
    bool keyword_ended = false;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char k = keyword_ended ? 0 : static_cast<unsigned char>(keyword[i]);
        if (k == 0) keyword_ended = true;
        if (fold(k) != fold(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// "%" doubled, as the "will not be parsed" information shows the line.
std::string percent_doubled(const char *line, int32_t length) {
    std::string out;
    out.reserve(static_cast<size_t>(length) + 8);
    for (int32_t i = 0; i < length; ++i) {
        out += line[i];
        if (line[i] == '%') out += '%';
    }
    return out;
}

// Removes the terminator that ends text (and one blank before it): true when there was one.
bool strip_terminator(const char *text, int32_t *length, char terminator) {
    // Just the length shrinks, the text itself is not touched. "a b ;" goes from 5 to 3, and a
    // lone ";" goes to 0 and still returns true.
    if (*length < 1 || text[*length - 1] != terminator) return false;
    --*length;
    if (*length > 0 && text[*length - 1] == ' ') --*length;
    return true;
}

// Occurrences are numbered from 1, so number 1 is element 0, and a number outside the list gives
// null. The pointer goes into a vector and does not outlive its growth.
StatementOccurrence *occurrence(ProgramStatementRecord &r, int32_t n) {
    if (n < 1 || static_cast<size_t>(n) > r.occurrences.size()) return nullptr;
    return &r.occurrences[static_cast<size_t>(n) - 1];
}

}  // namespace

// INPUT and LIBNAME have repeat 0, so a second one brings a warning and is left out. RUN has no
// tag: its line is skipped without being reported as unparsed.
SasProgramStatementTable::SasProgramStatementTable() {
    push_back(row(kSasFilename, "FILENAME", 8, "_FILE_HANDLE", 1));
    push_back(row(kSasInput, "INPUT", 5, "_INPUT", 0));
    push_back(row(kSasLibname, "LIBNAME", 7, "_LIBNAME", 0));
    push_back(row(kSasProcFormat, "PROC FORMAT", 11, "_PROC_FORMAT", 1));
    push_back(row(kSasValue, "VALUE ", 6, "_VALUE", 1));
    push_back(row(kSasLabel, "LABEL", 5, "_VARIABLE_LABELS", 1));
    push_back(row(kSasFormat, "FORMAT", 6, "_FORMATS", 1));
    push_back(row(kSasIf, "IF ", 2, "_IF", 1));
    push_back(row(kSasRun, "RUN", 3, nullptr, 0));
}

// The rows without a tag, such as COMPUTE and SUMMARIZE, are there to keep their lines out of the
// "will not be parsed" messages.
SpssProgramStatementTable::SpssProgramStatementTable() {
    push_back(row(kSpssFile, "FILE", 4, "_FILE_HANDLE", 1));
    push_back(row(kSpssDataList, "DATA LIST", 9, "_DATA_LIST", 1));
    push_back(row(kSpssBeginData, "BEGIN DATA", 10, "_BEGIN_DATA", 1));
    push_back(row(kSpssFormats, "FORMATS", 7, "_FORMATS", 1));
    push_back(row(kSpssValueLabels, "VALUE LABELS", 12, "_VALUE_LABELS", 1));
    push_back(row(kSpssVarLabel, "VAR LABEL", 9, "_VAR_LABEL", 1));
    push_back(row(kSpssVariableLabels, "VARIABLE LABELS", 15, "_VARIABLE_LABELS", 1));
    push_back(row(kSpssMissingValues, "MISSING VALUES", 14, "_MISSING_VALUES", 1));
    push_back(row(kSpssCompute, "COMPUTE", 7, nullptr, 1));
    // Compared on 2 characters, one more than the keyword has: no line matches it, so a comment
    // line is reported like any other line nothing matches.
    push_back(row(kSpssStar, "*", 2, nullptr, 1));
    push_back(row(kSpssSlashSlash, "//", 2, nullptr, 1));
    push_back(row(kSpssSlashStar, "/*", 2, nullptr, 1));
    push_back(row(kSpssSummarize, "SUMMARIZE", 9, nullptr, 1));
}

// Returns the index of the first row that matches, so a keyword that begins another one must stand
// after it. The line has to start at its first non-blank character. A hit raises occurrence_count,
// so calling this twice for one line would count the statement twice.
int32_t find_program_statement(const char *line, int32_t length, ProgramStatementRecord *table, int32_t count) {
    if (line == nullptr || length < 0) return -1;
    for (int32_t i = 0; i < count; ++i) {
        ProgramStatementRecord &r = table[i];
        // Shorter lines are ruled out first, because keyword_matches reads match_length characters
        // of the line.
        if (r.match_length > static_cast<uint32_t>(length)) continue;
        if (!keyword_matches(r.keyword, r.match_length, line)) continue;
        ++r.occurrence_count;
        return i;
    }
    return -1;
}

// Appends one line to occurrence n of statement s and adds the characters written to its
// text_length. Returns 0 or one of the kSpool codes.
int32_t spool_statement_line(Environment *, int32_t s, const char *text, int32_t length, bool final,
                             ProgramStatementRecord *table, int32_t n, MemoryFileStore *store) {
    StatementOccurrence *o = occurrence(table[s], n);
    if (o == nullptr) return kSpoolStoreFailed;
    // The memory file is made with the first line of the occurrence, and 0 means that there is
    // none yet. A failed creation puts the 0 back, so reset_program_statements does not try to
    // delete it.
    if (o->spool_file == 0) {
        o->spool_file = memfile_create(store);
        if (memfile_last_error(store) != 0 || o->spool_file == 0) {
            o->spool_file = 0;
            return kSpoolStoreFailed;
        }
    }
    // The collapsed text goes out in chunks: leading blanks dropped, a blank run written once.
    char chunk[1024];
    int32_t used = 0;
    uint32_t written = 0;
    bool blank_before = true;  // drops the leading blanks
    auto flush = [&]() -> bool {
        if (used == 0) return true;
        memfile_write(store, o->spool_file, chunk, used);
        const bool ok = memfile_last_error(store) == 0;
        used = 0;
        return ok;
    };
    auto put = [&](char c) -> bool {
        // A full chunk is written out before the next character is stored, so the length of a line
        // is not bound to the size of the chunk.
        if (used == static_cast<int32_t>(sizeof chunk) && !flush()) return false;
        chunk[used++] = c;
        ++written;
        return true;
    };
    // A NUL ends the line early. Only the blank character is collapsed; a tab is copied like any
    // other character.
    for (int32_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (blank_before) continue;
            blank_before = true;
        } else {
            blank_before = false;
        }
        if (!put(c)) return kSpoolWriteFailed;
    }
    // Joins this line to the next one: "a  b" is stored as "a b " and a following "c;" makes it "a
    // b c". No blank is added after a line that wrote nothing or that already ended in one, so the
    // text never gets two in a row.
    if (!final && written > 0 && !blank_before && !put(' ')) return kSpoolWriteFailed;
    if (!flush()) return kSpoolWriteFailed;
    // Compared by subtraction, because adding first could wrap around and hide the overflow.
    if (written > UINT32_MAX - o->text_length) return kSpoolWriteFailed;
    o->text_length += written;
    return 0;
}

int32_t ProgramStatementScanner(Environment *env, void *reader_state, ProgramStatementRecord *table, int32_t count,
                                char terminator, StatementCallback callback, int32_t blank_line_mode,
                                MemoryFileStore *store) {
    TextOptions &options = env->text_options;
    // The width is raised if it is too small and not lowered otherwise. The new value stays in the
    // environment after the scan.
    if (options.line_width < kScannerLineWidth) options.line_width = kScannerLineWidth;

    int32_t current = -1;  // the statement being followed
    int32_t slot = 0;      // its occurrence number
    bool finished = false;
    int32_t line_number = 0;
    int32_t result = 0;

    // Whether the text spooled so far ends with the blank that joins it to a next line.
    bool joining_blank = false;
    // Ends the current occurrence on line `last`; with the callback when asked. A statement that
    // ends without its terminator line loses the joining blank.
    auto complete = [&](int32_t last, bool call) {
        if (StatementOccurrence *o = occurrence(table[current], slot)) {
            o->last_line = static_cast<uint32_t>(last);
            // Only the length is cut; the blank stays in the memory file. FetchProgramStatement
            // reads text_length characters and so does not see it.
            if (joining_blank && o->text_length > 0) --o->text_length;
        }
        joining_blank = false;
        finished = true;
        // What the callback returns becomes the result of the scan, and a value other than 0 ends
        // it.
        if (call && callback != nullptr) result = callback(env, reader_state, current);
    };

    while (result == 0) {
        // A finished statement is let go here, at the start of the next round, so the next line is
        // searched for a keyword again.
        if (current >= 0 && finished) current = -1;
        char *line = nullptr;
        int32_t length = 0;
        if (txt_read_line(env, &line, &length) < 0) {
            // Still open at the end: its text is kept; in mode 1 it counts as complete.
            if (current >= 0) complete(line_number, blank_line_mode == 1);
            break;
        }
        ++line_number;
        if (length == 0) {
            // In mode 1 an empty line ends the statement, and its last line is the one before. In
            // other modes an empty line inside a statement is passed over.
            if (blank_line_mode == 1 && current >= 0) complete(line_number - 1, true);
            continue;
        }
        int32_t start = 0;
        while (start < length && line[start] == ' ') ++start;
        if (start == length) continue;  // a line of blanks ends nothing
        const char *text = line + start;
        int32_t text_length = length - start;

        // While a statement is open, its lines are not compared with the table, so a continuation
        // line that starts with a keyword remains part of the text.
        if (current >= 0) {
            StatementOccurrence *o = occurrence(table[current], slot);
            // The sum is formed in 64 bits and held at UINT32_MAX instead of wrapping. It counts
            // whole lines, including leading blanks and the terminator.
            o->raw_length = static_cast<uint32_t>(
                std::min<uint64_t>(UINT32_MAX, static_cast<uint64_t>(o->raw_length) + static_cast<uint32_t>(length)));
            const uint32_t before = o->text_length;
            const bool final = strip_terminator(text, &text_length, terminator);
            result = spool_statement_line(env, current, text, text_length, final, table, slot, store);
            // A line that adds no text leaves the flag as it was. After "a b" and then a lone ";"
            // the text is still "a b " with the flag set, and complete takes the blank off.
            if (o->text_length != before) joining_blank = !final;
            if (final) {
                if (result == 0) complete(line_number, true);
                else finished = true;
            }
            continue;
        }

        const int32_t s = find_program_statement(text, text_length, table, count);
        if (s < 0) {
            // The text for the message is built only when the message is wanted, which saves a
            // copy of each unmatched line.
            if (message_wanted(env, kMsgInfo)) {
                const std::string shown = percent_doubled(line, length);
                send_message(env, kMsgInfo, "%sLine [%d] '%s' will not be parsed", "Info:\t", line_number,
                             shown.c_str());
            }
            continue;
        }
        ProgramStatementRecord &r = table[s];
        // Just this line is passed over. No occurrence is stored although the count went up, so
        // occurrence_count can be larger than the list.
        if (r.tag == nullptr) continue;
        // find_program_statement has already counted this line, so the first occurrence is seen
        // with a count of 1 and the second with 2.
        if (r.occurrence_count >= 2 && r.repeat == 0) {
            send_message(env, kMsgWarnings,
                         "%sFound more than one statement [%s] on the line [%d] - current version of SAS Program "
                         "reading engine expects to see only one statement [%s] in the input file",
                         "Warning:", r.keyword, line_number, r.keyword);
            continue;
        }
        // The list must reach occurrence_count entries before the slot is used, and the reference
        // below may only be taken afterwards, since growing can move the entries.
        result = grow_entry_array(env, r.occurrences, r.occurrence_count);
        if (result != 0) break;
        send_message(env, kMsgInfo, "%sFound supported statement [%s] on the line [%d] - ready to parse", "Info:\t",
                     r.keyword, line_number);
        current = s;
        slot = static_cast<int32_t>(r.occurrence_count);
        finished = false;
        StatementOccurrence &o = r.occurrences[static_cast<size_t>(slot) - 1];
        o = StatementOccurrence{};
        o.first_line = static_cast<uint32_t>(line_number);
        o.raw_length = static_cast<uint32_t>(length);
        // The keyword itself is not stored: "INPUT a b;" spools "a b". The remaining length cannot
        // be negative, because the match required a line of at least match_length characters.
        const char *after = text + r.match_length;
        int32_t after_length = text_length - static_cast<int32_t>(r.match_length);
        const bool final = strip_terminator(after, &after_length, terminator);
        result = spool_statement_line(env, s, after, after_length, final, table, slot, store);
        joining_blank = !final && o.text_length > 0;
        if (final) {
            if (result == 0) complete(line_number, true);
            else finished = true;
        }
    }
    // Reading to the end leaves error bits on the file. They are cleared after a scan without
    // error, so that a later reader which tests them does not take the old end for its own.
    if (result == 0 && env->transfer.input_file != nullptr)
        env->transfer.input_file->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
    return result;
}

int32_t FetchProgramStatement(Environment *env, std::vector<char> &buffer, int32_t s, ProgramStatementRecord *table,
                              int32_t n, int32_t *length, MemoryFileStore *store) {
    // Set to 0 at the start, so a call that fails leaves no old length behind.
    if (length != nullptr) *length = 0;
    const StatementOccurrence *o = occurrence(table[s], n);
    // Both tests are needed, since the count and the list can differ after a statement that was
    // counted but not stored. An empty text is reported like an occurrence that does not exist.
    if (o == nullptr || static_cast<uint32_t>(n) > table[s].occurrence_count || o->text_length == 0)
        return kNoSuchOccurrence;
    const uint32_t size = o->text_length;
    // Leaves room for the closing NUL and keeps the size within the int32_t that memfile_read
    // takes.
    if (size > static_cast<uint32_t>(INT32_MAX - 1)) return kFetchGrowFailed;
    // The buffer grows but does not shrink, so one buffer can serve many statements; *length tells
    // how much of it belongs to this one.
    if (buffer.size() < static_cast<size_t>(size) + 1 && grow_text_buffer(env, buffer, size + 1u) != 0)
        return kFetchGrowFailed;
    // Goes back to the start of the file, because spooling left the position behind the last
    // character written.
    if (memfile_seek(store, o->spool_file, 0, 0) != 0) {
        memfile_last_error(store);
        return kFetchShortRead;
    }
    const int32_t got = memfile_read(store, o->spool_file, buffer.data(), static_cast<int32_t>(size));
    memfile_last_error(store);
    if (got != static_cast<int32_t>(size)) return kFetchShortRead;
    buffer[size] = '\0';
    if (length != nullptr) *length = static_cast<int32_t>(size);
    return 0;
}

// Makes the table ready for another scan: keywords stay, occurrences and counts go. Memory files
// are deleted only if the store is still there and carries its magic number; otherwise just the
// records are cleared.
void reset_program_statements(ProgramStatementRecord *table, int32_t count, MemoryFileStore *store) {
    for (int32_t i = 0; i < count; ++i) {
        ProgramStatementRecord &r = table[i];
        for (StatementOccurrence &o : r.occurrences) {
            if (o.spool_file != 0 && store != nullptr && store->magic == kMemoryFileStoreMagic) {
                memfile_delete(store, o.spool_file);
                memfile_last_error(store);
            }
            o = StatementOccurrence{};
        }
        r.occurrences.clear();
        r.occurrence_count = 0;
    }
}

int32_t grow_byte_buffer(Environment *, std::vector<char> &buffer, size_t needed) {
    // needed is an index that must become valid, not a size: with 10, a buffer of 10 bytes grows
    // to 11. grow_text_buffer takes a size, so there 10 bytes are enough for 10.
    if (needed < buffer.size()) return 0;
    const bool first = buffer.empty();
    try {
        buffer.resize(needed + 1);
    } catch (const std::exception &) {
        // A failed resize leaves the old contents in place. The two codes tell a first allocation
        // from a later enlargement.
        return first ? kGrowByteFirst : kGrowByteMore;
    }
    return 0;
}

int32_t grow_text_buffer(Environment *, std::vector<char> &buffer, size_t size) {
    if (size <= buffer.size()) return 0;
    const bool first = buffer.empty();
    try {
        buffer.resize(size, '\0');
    } catch (const std::exception &) {
        return first ? kGrowTextFirst : kGrowTextMore;
    }
    return 0;
}

// Reads byte by byte from the current position, so the next read starts directly after the last
// line feed skipped.
int32_t skip_data_lines(Environment *env, int32_t count) {
    FileObject *f = env->transfer.input_file;
    for (int32_t i = 0; i < count; ++i) {
        if (f == nullptr) return kSkipLinesEnded;
        bool any = false;
        for (;;) {
            const int32_t c = fobj_getc(f);
            if ((f->error_bits & kFileErrorGetc) != 0 || c < 0) {
                f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
                // With "a" and a line feed followed by "b", skipping 2 lines returns 0, since the
                // unfinished "b" counts as a line. Skipping 3 finds nothing more and returns
                // kSkipLinesEnded.
                if (!any) return kSkipLinesEnded;
                break;  // a last line without its line feed
            }
            any = true;
            if (c == '\n') break;
        }
    }
    return 0;
}

// Looks at the start of the token, not at all of it: "12", "-5" and ".5" give 1, and so does
// "12abc". A null text gives -1, so a caller should compare with 1 and not just test for non-zero.
int32_t is_numeric_token(const char *text, int32_t length) {
    if (text == nullptr) return -1;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (length >= 1 && digit(text[0])) return 1;
    if (length >= 2 && (text[0] == '-' || text[0] == '.') && digit(text[1])) return 1;
    return 0;
}

int32_t read_joined_string_token(Environment *env, const char *text, int32_t length, const char *skip,
                                 const char *terminators, char *token, int32_t capacity, int32_t *token_length,
                                 int32_t *consumed, int32_t *prefix, int32_t *terminator, int32_t start_rule) {
    if (text == nullptr) text = "";
    // A length of 0 or less means that the text is NUL-terminated and gets measured here.
    if (length <= 0) length = static_cast<int32_t>(::strnlen(text, INT32_MAX - 1));
    int32_t n = 0, next = 0, pre = 0, term = 0;
    syntax_next_token(env, text, length, skip, terminators, token, capacity, &n, &next, &pre, &term, start_rule);
    int32_t total = n;
    int32_t position = next;
    // The loop goes on only while the last piece ended at a quote. 'ab' + 'cd' is read as two
    // pieces and returned as abcd with length 4.
    while (term == '\'' || term == '"') {
        // The '+' directly after the quote, or after one blank.
        int32_t p = position;
        if (p < length && text[p] == ' ') ++p;
        if (p >= length || text[p] != '+') break;
        ++p;
        if (p >= length) break;
        int32_t piece = 0, piece_next = 0, piece_prefix = 0, piece_term = 0;
        // The next piece is written directly behind the previous ones. When the buffer is full it
        // is still read, with no room, so that the position moves past it, but it does not count
        // in the length.
        char *room = token != nullptr && capacity > total ? token + total : nullptr;
        syntax_next_token(env, text + p, length - p, skip, terminators, room, room != nullptr ? capacity - total : 0,
                          &piece, &piece_next, &piece_prefix, &piece_term, start_rule);
        if (piece_prefix != '\'' && piece_prefix != '"') {
            // The piece was already written behind the token, so the NUL cuts it off again. The
            // position also stays before the '+', which leaves that sign to the caller.
            if (token != nullptr && capacity > total) token[total] = '\0';  // not a quoted piece: left alone
            break;
        }
        if (room != nullptr) total += piece;
        // piece_next counts from p, not from the start of the text, so p is added.
        position = std::min(p + piece_next, length + 1);
        term = piece_term;
    }
    // The prefix belongs to the first piece, the terminator to the last. Without a token buffer
    // the length is that of the first piece alone.
    if (token_length != nullptr) *token_length = token != nullptr ? total : n;
    if (consumed != nullptr) *consumed = position;
    if (prefix != nullptr) *prefix = pre;
    if (terminator != nullptr) *terminator = term;
    return 0;
}

// Finds a variable in one of two ways. Mode 1 takes the one at *cursor and moves the cursor on,
// without looking at the name; other modes search the dictionary by name. If first is given, the
// variable must also be of the same class as first.
Variable *find_variable_by_name(Environment *env, const char *name, int32_t name_length, Variable **out,
                                Variable *first, Variable **cursor, int32_t mode, int32_t quiet) {
    if (out != nullptr) *out = nullptr;
    // The name from the input file goes before the current name, because a program refers to its
    // variables as the input spelled them.
    auto input_name = [](const Variable *v, int32_t *n) -> const char * {
        if (v->input_name_length != 0 && v->input_name != nullptr) {
            *n = v->input_name_length;
            return v->input_name;
        }
        *n = v->name_length;
        return v->name;
    };
    // Strings are class 1, numbers class 2, and other types, dates among them, class 0. A byte and
    // a double therefore go together in one list.
    auto text_class = [](const Variable *v) {
        if (v->type == kTypeString) return 1;
        if (v->type >= kTypeByte && v->type <= kTypeDouble) return 2;
        return 0;
    };
    Variable *match = nullptr;
    if (mode == 1) {
        if (cursor != nullptr && *cursor != nullptr) {
            match = *cursor;
            *cursor = match->next;
        }
    } else if (name != nullptr && name_length > 0) {
        // The first variable of equal length and equal letters wins, without regard to ASCII case,
        // so "Age" finds "AGE".
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
            int32_t n = 0;
            const char *vn = input_name(v, &n);
            if (n != name_length) continue;
            bool equal = true;
            for (int32_t i = 0; i < n && equal; ++i)
                equal = fold(static_cast<unsigned char>(vn[i])) == fold(static_cast<unsigned char>(name[i]));
            if (equal) {
                match = v;
                break;
            }
        }
    }
    const std::string shown(name != nullptr ? name : "", name != nullptr ? static_cast<size_t>(std::max(0, name_length)) : 0);
    if (match != nullptr && first != nullptr) {
        const int a = text_class(match), b = text_class(first);
        // Class 0 is refused even when first has class 0 as well. This warning does not depend on
        // quiet, and *out stays null.
        if (a == 0 || a != b) {
            int32_t fn = 0;
            const char *first_text = input_name(first, &fn);
            const std::string first_name(first_text, static_cast<size_t>(fn));
            send_message(env, kMsgWarnings,
                         "%sVariable [%s] will be excluded from the var. list because it's type is different from "
                         "the type of first variable [%s] in the var. list",
                         "Warning:", shown.c_str(), first_name.c_str());
            return nullptr;
        }
    }
    // Also reached in mode 1 when the cursor has come to the end of the list; a caller that walks
    // to the end without wanting a warning sets quiet.
    if (match == nullptr && quiet == 0)
        send_message(env, kMsgWarnings,
                     "%sVariable [%s] mentioned in the var. list could not be found in the dictionary defined in "
                     "\"DATA LIST/ INPUT\" statement.",
                     "Warning:", shown.c_str());
    if (out != nullptr) *out = match;
    return match;
}

// The form for callers that want a name not found to be reported: quiet is fixed at 0.
Variable *find_variable_by_name_warn(Environment *env, const char *name, int32_t name_length, Variable **out,
                                     Variable *first, Variable **cursor, int32_t mode) {
    return find_variable_by_name(env, name, name_length, out, first, cursor, mode, 0);
}

// Follows the matching rule of find_program_statement, including the first match winning, but
// counts nothing, so it can be called repeatedly for the same text. The pointer returned goes into
// the caller's own rows.
ProgramKeywordRow *find_keyword_row(Environment *, ProgramKeywordRow *rows, int32_t count, const char *text,
                                    int32_t length) {
    if (text == nullptr || length < 0) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (rows[i].match_length > static_cast<uint32_t>(length)) continue;
        if (keyword_matches(rows[i].keyword, rows[i].match_length, text)) return &rows[i];
    }
    return nullptr;
}

}  // namespace kr
