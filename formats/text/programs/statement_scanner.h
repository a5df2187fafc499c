// The statement scanner of the program readers (SAS programs with ';' ending a statement, SPSS
// syntax with '.'), and the small routines both readers share.
//
// The scanner reads the program once, line by line. A statement starts on a line whose first
// characters (after blanks) are one of the table's keywords and runs over continuation lines up to
// the line that ends with the terminator. The text of every occurrence goes into a memory file of
// the reader's statement store: the lines without keyword and terminator, joined by single
// blanks, every run of blanks collapsed to one (inside quotes too). The parsers fetch the
// occurrences of their own statement afterwards; a callback lets a reader parse a statement the
// moment it ends.
//
// The statement table belongs to the reader's state, so two environments can read programs at
// the same time. An occurrence slot is made for every occurrence recognised; the store's file
// capacity is the only bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/environment.h"

namespace kr {

struct MemoryFileStore;
struct Variable;

// Result codes (the readers hand them on as module error codes).
enum ProgramScanCode : int32_t {
    kGrowByteFirst = 20101,
    kGrowTextFirst = 20102,
    kGrowEntryFirst = 20103,
    kGrowByteMore = 20104,
    kGrowTextMore = 20105,
    kGrowEntryMore = 20106,
    kFetchGrowFailed = 20107,
    kSkipLinesEnded = 20201,
    kFetchShortRead = 20204,
    kSpoolWriteFailed = 20205,
    kSpoolStoreFailed = 20206,
    kNoSuchOccurrence = 20207,  // the parsers take it as the end of their statements
};

struct StatementOccurrence {
    uint32_t text_length = 0;  // bytes spooled (0: nothing)
    uint32_t first_line = 0;   // 1-based line where the occurrence began
    uint32_t last_line = 0;    // the line that held its terminator
    uint32_t raw_length = 0;   // the lengths of its lines as the line reader reported them
    uint32_t spool_file = 0;   // its memory file in the statement store, 0 until the first line
};

// One statement kind. The table's order is the order in which keywords are tried.
struct ProgramStatementRecord {
    const char *keyword = "";
    uint32_t match_length = 0;  // leading characters compared, ignoring case ("IF " on 2)
    uint32_t statement_index = 0;
    const char *tag = nullptr;  // none: recognised, but nothing of it is collected
    uint32_t occurrence_count = 0;
    uint32_t repeat = 0;        // 1 every occurrence collected; 0 only the first
    std::vector<StatementOccurrence> occurrences;  // entry n - 1 describes occurrence n
};

using ProgramStatementTable = std::vector<ProgramStatementRecord>;

// The SAS program reader's 9 statements (FILENAME, INPUT, LIBNAME, PROC FORMAT, VALUE, LABEL,
// FORMAT, IF, RUN); ';' ends them, blank lines do not.
struct SasProgramStatementTable : ProgramStatementTable {
    SasProgramStatementTable();
};
// The SPSS program reader's 13 statements (FILE, DATA LIST, BEGIN DATA, FORMATS, VALUE LABELS,
// VAR LABEL, VARIABLE LABELS, MISSING VALUES and the skipped COMPUTE, *, //, /*, SUMMARIZE); '.'
// or an empty line ends them.
struct SpssProgramStatementTable : ProgramStatementTable {
    SpssProgramStatementTable();
};
// Statement indexes of the two tables.
enum SasStatement : uint32_t {
    kSasFilename, kSasInput, kSasLibname, kSasProcFormat, kSasValue, kSasLabel, kSasFormat, kSasIf, kSasRun,
};
enum SpssStatement : uint32_t {
    kSpssFile, kSpssDataList, kSpssBeginData, kSpssFormats, kSpssValueLabels, kSpssVarLabel,
    kSpssVariableLabels, kSpssMissingValues, kSpssCompute, kSpssStar, kSpssSlashSlash, kSpssSlashStar,
    kSpssSummarize,
};
// The statement stores of the two readers: 4096-byte blocks, room for 128000 and 32000 files.
constexpr uint16_t kStatementStoreBlock = 4096;
constexpr uint32_t kSasStatementFiles = 128000;
constexpr uint32_t kSpssStatementFiles = 32000;
// The line width the scanner reads with.
constexpr int32_t kScannerLineWidth = 32767;

// Called when an occurrence is complete: a non-zero result ends the scan with it.
using StatementCallback = int32_t (*)(Environment *env, void *reader_state, int32_t statement_index);

// Scans the environment's input file. Blank-line mode 1 lets an empty line end a statement (and
// counts a statement still open at the end of the file as complete); mode 0 does not. 0, or the
// first non-zero result of a callback or of spooling.
int32_t ProgramStatementScanner(Environment *env, void *reader_state, ProgramStatementRecord *table, int32_t count,
                                char terminator, StatementCallback callback, int32_t blank_line_mode,
                                MemoryFileStore *store);
// The index of the first record whose keyword equals the line's first match-length characters
// (ignoring case), or -1. The winner's occurrence count rises by one.
int32_t find_program_statement(const char *line, int32_t length, ProgramStatementRecord *table, int32_t count);
// Appends a line to occurrence n of statement s: 0, kSpoolWriteFailed or kSpoolStoreFailed.
int32_t spool_statement_line(Environment *env, int32_t s, const char *text, int32_t length, bool final,
                             ProgramStatementRecord *table, int32_t n, MemoryFileStore *store);
// Occurrence n of statement s into buffer (grown to hold it and a NUL); *length its text length.
// 0, kNoSuchOccurrence, kFetchGrowFailed or kFetchShortRead.
int32_t FetchProgramStatement(Environment *env, std::vector<char> &buffer, int32_t s, ProgramStatementRecord *table,
                              int32_t n, int32_t *length, MemoryFileStore *store);
// Forgets every occurrence (deleting its memory file) and sets the counts to 0; store may be an
// uninitialised store when nothing was spooled.
void reset_program_statements(ProgramStatementRecord *table, int32_t count, MemoryFileStore *store);

// Buffer growth. A buffer that is big enough is left alone; an empty one fails with the "first"
// code, a larger one with the "more" code.
// At least needed + 1 bytes.
int32_t grow_byte_buffer(Environment *env, std::vector<char> &buffer, size_t needed);
// Exactly size bytes (never shrinks), the new part zero.
int32_t grow_text_buffer(Environment *env, std::vector<char> &buffer, size_t size);
// entries entries, the new ones value-initialised.
template <class Entry>
int32_t grow_entry_array(Environment *, std::vector<Entry> &array, size_t entries) {
    if (array.size() >= entries) return 0;
    const bool first = array.empty();
    try {
        array.resize(entries);
    } catch (const std::bad_alloc &) {
        return first ? kGrowEntryFirst : kGrowEntryMore;
    } catch (const std::length_error &) {
        return first ? kGrowEntryFirst : kGrowEntryMore;
    }
    return 0;
}

// Reads and drops count lines (ending at a line feed) of the input file: 0, or kSkipLinesEnded
// when the file ends first.
int32_t skip_data_lines(Environment *env, int32_t count);
// 1 when the text begins with a digit, or with '-' or '.' and a digit; 0 otherwise; -1 for none.
int32_t is_numeric_token(const char *text, int32_t length);
// A token as syntax_next_token reads it; a quoted token followed by '+' (directly or after one
// blank) and another quoted token is joined with it, piece after piece. *consumed covers every
// piece read.
int32_t read_joined_string_token(Environment *env, const char *text, int32_t length, const char *skip,
                                 const char *terminators, char *token, int32_t capacity, int32_t *token_length,
                                 int32_t *consumed, int32_t *prefix, int32_t *terminator, int32_t start_rule);

// Variable lookup by input name. Mode 0 searches the variable list (same length, equal ignoring
// case); mode 1 takes the variable under *cursor and moves the cursor on. With first given, a
// match must be of first's class (both strings, or both of types 2-6), else it is refused with a
// warning. Without a match and quiet 0, a warning names the variable. The variable (also in *out),
// or null.
Variable *find_variable_by_name(Environment *env, const char *name, int32_t name_length, Variable **out,
                                Variable *first, Variable **cursor, int32_t mode, int32_t quiet);
Variable *find_variable_by_name_warn(Environment *env, const char *name, int32_t name_length, Variable **out,
                                     Variable *first, Variable **cursor, int32_t mode);

// A row of the readers' keyword tables, with the last value read for its keyword.
struct ProgramKeywordRow {
    int32_t code = 0;
    const char *keyword = "";
    uint32_t match_length = 0;
    std::string value;
};
// The first row whose match length is not above the text length and whose keyword equals the
// text's first match-length characters, ignoring case; or null.
ProgramKeywordRow *find_keyword_row(Environment *env, ProgramKeywordRow *rows, int32_t count, const char *text,
                                    int32_t length);

}  // namespace kr
