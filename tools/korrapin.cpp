// korrapin: the command-line converter over the library's C interface.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "korrapin.h"
#include "korrapin_command.h"

namespace {

int usage(FILE *out) {
    std::fputs(
        "usage: korrapin [options] INPUT OUTPUT   convert INPUT into OUTPUT\n"
        "       korrapin [-s name=value]... formats|options [--all]\n"
        "       korrapin --version | --help\n"
        "\n"
        "Converts a dataset from one format into another. The formats are chosen by the files'\n"
        "extensions, or by their short names (the name column of 'korrapin formats').\n"
        "\n"
        "options:\n"
        "  --from NAME     read INPUT as the format with this short name\n"
        "  --to NAME       write OUTPUT as the format with this short name\n"
        "  -f, --force     replace an existing OUTPUT without asking\n"
        "  -v, --verbose   print the library's information messages too\n"
        "  --trace-data    print the readers' data traces too (a line per value read: slow)\n"
        "  --keep LIST     write only the variables LIST names (repeatable, with --drop, in order)\n"
        "  --drop LIST     write every variable but those LIST names\n"
        "  --where COND    write only the records for which the condition COND holds\n"
        "  --member NAME   convert the dataset NAME of an INPUT that holds several (a sheet,\n"
        "                  table, frame or library member); without it the first one\n"
        "  -s name=value   set an option (repeatable; later settings win)\n"
        "  --threads N     use at most N threads for delimited text, SPSS system files and\n"
        "                  Parquet pages\n"
        "                  (default: one per processor; 1 reads and writes on one thread)\n"
        "\n"
        "commands:\n"
        "  formats         the formats the library knows\n"
        "  options [--all] the options -s sets, with their current values\n"
        "  --version       the library's version\n"
        "\n"
        "A LIST holds names separated by blanks or commas (double quotes around a name with\n"
        "blanks), patterns with * and ?, ranges a-c or a:c, the groups _NUMBERS, _DATES and _TIMES,\n"
        "or @FILE, a file of such names in which // starts a comment. An unknown name is a\n"
        "warning, or an error with -s dk-coninue=N.\n"
        "\n"
        "Text that is not valid in the input's encoding is replaced (by '_', or -s enc-sub-char=C)\n"
        "and a warning counts the replacements; name the encoding with -s in-encoding=NAME, or\n"
        "stop at such text with -s enc-errors=stop.\n"
        "\n"
        "Errors and warnings go to standard error, other messages to standard output (to standard\n"
        "error when OUTPUT is \"stdout\"). An existing OUTPUT is replaced only after a yes on the\n"
        "terminal, or with --force. On a terminal, long transfers show a progress bar. The exit\n"
        "status is 0 after a conversion, 1 when it failed and 2 for a usage error.\n",
        out);
    return out == stdout ? 0 : 2;
}

const char *direction(unsigned flags) {
    if (flags & KR_FORMAT_READ_ONLY) return "read";
    if (flags & KR_FORMAT_WRITE_ONLY) return "write";
    return "read/write";
}

// One row per registry entry: the index that lookups answer, the short name that --from and
// --to take, the extension patterns, the description, the format id and the direction.
int list_formats() {
    int rows = KR_FileInfoGetInfo(-1, nullptr, nullptr, nullptr);
    std::printf("%5s  %-12s %-14s %-44s %4s  %s\n", "index", "name", "extensions", "description", "id", "use");
    for (int i = 0; i < rows; ++i) {
        const KR_FormatRecord *r = KR_FileInfoGetPtr(i);
        if (r == nullptr) return 1;
        std::printf("%5d  %-12s %-14s %-44s %4d  %s\n", i, r->short_name, r->extensions[0] ? r->extensions : "-",
                    r->description, r->format_id, direction(r->flags));
    }
    return 0;
}

// Option settings given with -s, in command-line order.
std::vector<std::string> g_settings;

// Applies the -s settings to an environment and stores them in the option table, so that
// environments opened afterwards and the options listing see them. Database keywords ("table",
// "user", ...) go to the output side when database_output is set, else to the input side.
// 0, or 2 after a message.
int apply_settings(int handle, bool database_output = false) {
    for (const std::string &s : g_settings) {
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "korrapin: option setting '%s' is not name=value\n", s.c_str());
            return 2;
        }
        std::string name = s.substr(0, eq);
        std::string value = s.substr(eq + 1);
        const bool database_keyword =
            KR_Control(handle, 8, reinterpret_cast<int64_t>(name.c_str()), 0) >= 0;
        const int flags = database_keyword && database_output ? KR_SETOPT_DB_OUTPUT : KR_SETOPT_STORE;
        int rc = KR_SetOptionStrStr(handle, name.c_str(), value.c_str(), flags);
        if (rc == -1) {
            std::fprintf(stderr, "korrapin: unknown option '%s'\n", name.c_str());
            return 2;
        }
        if (rc != 0) {
            std::fprintf(stderr, "korrapin: invalid value '%s' for option '%s'\n", value.c_str(), name.c_str());
            return 2;
        }
    }
    return 0;
}

// Whether a -s setting names the option (case ignored).
bool setting_given(const char *option) {
    for (const std::string &s : g_settings) {
        const size_t eq = s.find('=');
        if (eq != std::string::npos && strcasecmp(s.substr(0, eq).c_str(), option) == 0) return true;
    }
    return false;
}

// A .tsv file of delimited text holds tab-separated values: its fields are split at tabs when it
// is read and separated by tabs when it is written, unless a delimiter setting says otherwise.
void tsv_delimiters(int handle, const std::string &input, int input_id, const std::string &output, int output_id) {
    const auto tsv = [](const std::string &path) {
        return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".tsv") == 0;
    };
    constexpr int kDelimitedId = 18;
    if (input_id == kDelimitedId && tsv(input) && !setting_given("delimiter-rd"))
        KR_SetOptionStrStr(handle, "delimiter-rd", "tab", KR_SETOPT_STORE);
    if (output_id == kDelimitedId && tsv(output) && !setting_given("delimiter-wr"))
        KR_SetOptionStrStr(handle, "delimiter-wr", "tab", KR_SETOPT_STORE);
}

// Whether the last -s recs-to-optimize asks for no optimisation ("none", no text, or a number
// that reads as 0). The writers' pre-pass is then left out: run over no records, it would give
// every string the width 1 and every number the smallest type, and the transfer would stop at the
// first value wider than that. Without it the writers take the widths the dictionary gives.
bool optimisation_disabled() {
    for (auto it = g_settings.rbegin(); it != g_settings.rend(); ++it) {
        const size_t eq = it->find('=');
        if (eq == std::string::npos || strcasecmp(it->substr(0, eq).c_str(), "recs-to-optimize") != 0) continue;
        const std::string value = it->substr(eq + 1);
        return value.empty() || value[0] == '0' || strcasecmp(value.c_str(), "none") == 0;
    }
    return false;
}

const char *kind_name(unsigned flags) {
    if (flags & KR_OPTF_KIND_YESNO) return "yes/no";
    if (flags & KR_OPTF_KIND_TEXT) return "text";
    if (flags & KR_OPTF_KIND_KEYWORD_OR_CHAR) return "keyword|char";
    if (flags & KR_OPTF_KIND_KEYWORD) return "keyword";
    if (flags & KR_OPTF_KIND_NUMBER) return "number";
    if (flags & KR_OPTF_KIND_CHAR) return "char";
    return "-";
}

// The allowed values: the keyword list of keyword options, else the bracketed part of the
// description, else "-".
std::string allowed_values(const KR_OptionRecord *r) {
    if ((r->flags & (KR_OPTF_KIND_KEYWORD | KR_OPTF_KIND_KEYWORD_OR_CHAR)) && r->values != nullptr) {
        std::string list = r->values;
        for (char &c : list)
            if (c == ',') c = '|';
        return (r->flags & KR_OPTF_KIND_KEYWORD_OR_CHAR) ? list + "|a character" : list;
    }
    const char *open = std::strrchr(r->description, '[');
    const char *close = open != nullptr ? std::strchr(open, ']') : nullptr;
    if (close != nullptr) return std::string(open + 1, close);
    if (r->flags & KR_OPTF_KIND_YESNO) return "Y|N";
    return "-";
}

// The value an option holds now, as text.
std::string current_value(const KR_OptionRecord *r) {
    if (r->current_text != nullptr) return r->current_text;
    return r->default_text;
}

// One tab-separated row per option: index, name, group, kind, whether it is an output option,
// default, current value and allowed values; hidden options only with --all.
int list_options(bool all) {
    int handle = KR_OpenEnvironment();
    if (handle < 0) {
        std::fprintf(stderr, "korrapin: cannot open an environment (%d)\n", handle);
        return 1;
    }
    int rc = apply_settings(handle);
    if (rc == 0) {
        // Tab-separated: defaults and values may hold blanks.
        std::printf("index\tname\tgroup\tkind\toutput\tdefault\tcurrent\tallowed\n");
        for (int i = 0; i < KR_OPTION_COUNT; ++i) {
            const KR_OptionRecord *r = KR_OptionGetRecord(i);
            if (r == nullptr) {
                rc = 1;
                break;
            }
            if ((r->flags & KR_OPTF_HIDDEN) && !all) continue;
            std::string def = r->default_text[0] != '\0' ? r->default_text : "\"\"";
            std::string cur = current_value(r);
            if (cur.empty()) cur = "\"\"";
            std::printf("%d\t%s\t0x%X\t%s\t%s\t%s\t%s\t%s\n", i, r->name, static_cast<unsigned>(r->group),
                        kind_name(r->flags), (r->flags & KR_OPTF_OUTPUT) ? "yes" : "no", def.c_str(), cur.c_str(),
                        allowed_values(r).c_str());
        }
    }
    KR_CloseEnvironment(handle);
    return rc;
}

// ---- Conversion ------------------------------------------------------------------------------

struct Conversion {
    std::string input;
    std::string output;
    std::string from;  // short names; empty: by extension
    std::string to;
    bool force = false;
    bool verbose = false;
    bool trace_data = false;  // ask for the data traces and print them
    // --keep and --drop lists in command-line order: mode 1 drop, 2 keep.
    std::vector<std::pair<int, std::string>> selections;
    std::string where;  // the row filter; empty: every record
    std::string member;  // the member of a container input; empty: the first
    int threads = 0;     // 0 one per processor
};

// A format chosen for a file: its id and the flags of the registry row that named it, which carry
// the variant (Stata/SE against Stata, Gauss 96, SAS 6 styles, the byte order).
struct Chosen {
    int id = -1;
    unsigned flags = 0;
};

// Messages go where a user reads them: errors and warnings to stderr, the rest to stdout unless
// the data itself goes there.
FILE *g_info_stream = stdout;
bool g_verbose = false;
bool g_trace_data = false;
std::string g_last_error;  // the last error text the library sent, so that it is not printed twice

[[noreturn]] void die_of_broken_pipe();
bool stdout_reader_gone();

// A line to a message stream; a reader that went away (a pipe into head) stops the program.
void print_line(FILE *stream, const char *text) {
    if (std::fprintf(stream, "%s\n", text) < 0 && errno == EPIPE) die_of_broken_pipe();
}

int print_message(int kind, const char *text, int category, int64_t) {
    if (text == nullptr || kind != 1) return 0;
    const unsigned c = static_cast<unsigned>(category);
    // The data written to standard output failing because its reader went away is nothing to
    // tell: the program stops as it would have of the signal.
    if (g_info_stream == stderr && (c & (KR_CAT_ERRORS | KR_CAT_WARNINGS)) != 0 && stdout_reader_gone())
        die_of_broken_pipe();
    if (c & KR_CAT_ERRORS) {
        print_line(stderr, text);
        g_last_error = text;
    } else if (c & KR_CAT_WARNINGS) {
        print_line(stderr, text);
    } else if ((c & KR_CAT_DATA) != 0 ? g_trace_data : g_verbose) {
        print_line(g_info_stream, text);
    }
    return 0;
}

// The overwrite question, asked on the terminal; without one the answer is no.
bool g_refused = false;

int ask_replace(int kind, const char *text, int, int64_t) {
    if (kind != 1) return 0;
    if (!isatty(STDIN_FILENO)) {
        g_refused = true;
        return 0;
    }
    std::fprintf(stderr, "korrapin: replace the existing file '%s'? [y/N] ", text);
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr || (answer[0] != 'y' && answer[0] != 'Y')) {
        g_refused = true;
        return 0;
    }
    return 1;
}

// Progress as a bar on the terminal: the library reports the bytes of the input consumed so far.
int64_t g_input_size = 0;
bool g_bar_shown = false;

bool g_in_prepass = false;  // the pre-pass shows its own line

void draw_progress(int64_t consumed) {
    if (g_input_size <= 0 || g_in_prepass) return;
    int64_t percent = consumed * 100 / g_input_size;
    if (percent > 100) percent = 100;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    const int filled = static_cast<int>(percent * kWidth / 100);
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(percent));
    std::fflush(stderr);
    g_bar_shown = true;
}

void clear_progress() {
    if (g_bar_shown) std::fprintf(stderr, "\r%*s\r", 48, "");
    g_bar_shown = false;
}

// ".sta" names Statistica 7+ files and the older Statistica 5/6 files alike; an input that
// begins with the older files' "CSS " signature is read as one.
bool is_statistica5_file(const std::string &path, int id) {
    if (id != 61) return false;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char head[4] = {};
    const bool css = std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "CSS ", 4) == 0;
    std::fclose(f);
    return css;
}

// The format for a file: by the short name when one is given, else by the path's extension,
// among the rows that can be read (input) or written (output). An id of -1 after a message.
Chosen choose_format(const std::string &path, const std::string &name, bool input) {
    const unsigned excluded = input ? KR_FORMAT_WRITE_ONLY : KR_FORMAT_READ_ONLY;
    const char *side = input ? "input" : "output";
    const char *option = input ? "--from" : "--to";
    const bool by_name = !name.empty();
    int index = KR_FileInfoGetIndex(by_name ? name.c_str() : path.c_str(), by_name ? 1 : 2, excluded);
    if (by_name && index >= 0) {
        // Rows that share a short name (the Minitab worksheet and project) are told apart by the
        // file's extension.
        const int by_extension = KR_FileInfoGetIndex(path.c_str(), 2, excluded);
        const KR_FormatRecord *named = KR_FileInfoGetPtr(index);
        const KR_FormatRecord *found = by_extension >= 0 ? KR_FileInfoGetPtr(by_extension) : nullptr;
        if (named != nullptr && found != nullptr && strcasecmp(named->short_name, found->short_name) == 0)
            index = by_extension;
    }
    Chosen chosen;
    if (index >= 0 && KR_FileInfoGetInfo(index, nullptr, &chosen.id, &chosen.flags) == 0 && chosen.id >= 0) {
        if (input && !by_name && is_statistica5_file(path, chosen.id)) {
            const int older = KR_FileInfoGetIndex("statistica5", 1, excluded);
            Chosen statistica5;
            if (older >= 0 && KR_FileInfoGetInfo(older, nullptr, &statistica5.id, &statistica5.flags) == 0)
                return statistica5;
        }
        return chosen;
    }
    chosen.id = -1;
    if (index == -3) {
        std::fprintf(stderr, "korrapin: the format of %s '%s' cannot be %s\n", side, by_name ? name.c_str() : path.c_str(),
                     input ? "read" : "written");
    } else if (by_name) {
        std::fprintf(stderr, "korrapin: unknown format '%s' (see 'korrapin formats')\n", name.c_str());
    } else if (index == -2) {
        std::fprintf(stderr, "korrapin: several formats use the extension of '%s'; name the %s format with %s\n",
                     path.c_str(), side, option);
    } else {
        std::fprintf(stderr, "korrapin: cannot tell the format of '%s' from its extension; name it with %s\n",
                     path.c_str(), option);
    }
    return chosen;
}

// Whether a keep/drop result of 0 is the summary of a list that set nothing ("0 variables were
// kept") rather than an error, which the library also answers with 0.
bool is_selection_summary(const char *message) {
    const std::string_view m(message != nullptr ? message : "");
    auto ends_with = [&](std::string_view tail) {
        return m.size() >= tail.size() && m.substr(m.size() - tail.size()) == tail;
    };
    return !m.empty() && m[0] >= '0' && m[0] <= '9' && (ends_with(" kept") || ends_with(" dropped"));
}

// Makes the member that --member names current. False after a message: the input holds no members
// to choose from, or none of that name (the message lists the members found).
// A workbook's sheets are its datasets: --member names the sheet. False after a message; true
// when the input is no workbook, with *workbook false.
bool choose_sheet(int handle, const Conversion &c, bool *workbook) {
    const int pages = KR_GetWksNPages(handle);
    *workbook = pages > 0;
    if (pages <= 0) return true;
    std::string found;
    for (int page = 0; page < pages; ++page) {
        char name[KR_WKS_TEXT_SIZE] = {};
        if (KR_GetWksPageName(handle, page, name) < 0) continue;
        if (strcasecmp(name, c.member.c_str()) == 0) return KR_SetWksPage(handle, page) == 0;
        found += (found.empty() ? "'" : ", '") + std::string(name) + "'";
    }
    std::fprintf(stderr, "korrapin: '%s' has no sheet '%s'; the sheets found: %s\n", c.input.c_str(), c.member.c_str(),
                 found.c_str());
    g_last_error = KR_GetErrorMsg(handle);
    return false;
}

bool choose_member(int handle, const Conversion &c) {
    if (KR_FormatHasMembers(handle) != 1) {
        bool workbook = false;
        const bool chosen = choose_sheet(handle, c, &workbook);
        if (workbook || !chosen) return chosen;
        std::fprintf(stderr, "korrapin: '%s' holds a single dataset; --member applies to inputs with several\n",
                     c.input.c_str());
        g_last_error = KR_GetErrorMsg(handle);  // no error of the library's
        return false;
    }
    const int count = KR_ReadMembers(handle);
    if (count < 1) return false;
    // Some containers leave the current member as it was when no member has the name, so the name
    // is looked for among the members listed first (case aside, as SAS member names are upper case).
    std::string found;
    bool listed = false;
    for (int i = 0; i < count; ++i) {
        char name[KR_MEMBER_NAME_SIZE] = {};
        if (KR_GetMemberName(handle, i, name) != 0) continue;
        listed = listed || strcasecmp(name, c.member.c_str()) == 0;
        found += (found.empty() ? "'" : ", '") + std::string(name) + "'";
    }
    // The message buffer is emptied first, so that only a message of the member choice is shown.
    KR_Control(handle, 14, 0, 0);
    const std::string none = KR_GetErrorMsg(handle);
    if (listed && KR_SetMember(handle, c.member.c_str()) == 0) return true;
    const std::string message = KR_GetErrorMsg(handle);
    if (message != none && message != g_last_error) std::fprintf(stderr, "%s\n", message.c_str());
    g_last_error = message;
    std::fprintf(stderr, "korrapin: '%s' has no member '%s'; the members found: %s\n", c.input.c_str(),
                 c.member.c_str(), found.empty() ? "none" : found.c_str());
    return false;
}

// The optimisation pre-pass that some writers need before they open (measured widths, the float
// test, string byte totals): it reads the records once; the transfer reads them again. A line on
// the terminal counts the records examined. False after a failure.
bool run_prepass(int handle, int output_id, int flags) {
    if (KR_OptimizeInitEx(handle, output_id, flags) != 0) return false;
    const bool shown = isatty(STDERR_FILENO) != 0;
    constexpr int kChunk = 4096;
    int64_t examined = 0;
    int n;
    g_in_prepass = true;
    do {
        n = KR_OptimizeDo(handle, kChunk);
        if (n > 0) examined += n;
        if (shown) std::fprintf(stderr, "\rkorrapin: first pass over the data, %lld records", static_cast<long long>(examined));
    } while (n == kChunk);
    g_in_prepass = false;
    if (shown) std::fprintf(stderr, "\r%*s\r", 60, "");
    KR_OptimizeClose(handle);
    return n >= 0;
}

// The road of the one-call transfer, step by step, with what the command adds between its steps:
// the member choice after opening, the variable selection and the row filter after reading the
// dictionary, and the writer's pre-pass before opening the output. The records written, or -1
// after a failure (the output is deleted).
int transfer_in_steps(int handle, const Conversion &c, int input_id, int output_id, int prepass) {
    auto fail = [handle] {
        KR_CloseFiles(handle);
        return -1;
    };
    if (KR_OpenInputFile(handle, input_id, c.input.c_str()) < 0) return fail();
    if (!c.member.empty()) {
        if (!choose_member(handle, c)) return fail();
    } else if (KR_FormatHasMembers(handle) != 0) {
        if (KR_ReadMembers(handle) < 1) return fail();
        KR_SetFirstMember(handle);
    }
    if (KR_ReadDict(handle) < 0) return fail();
    KR_SelectAllVars(handle);
    bool first = true;
    for (const auto &[mode, list] : c.selections) {
        const int r = KR_DoVarSelect(handle, list.c_str(), mode, first ? 1 : 0);
        first = false;
        if (r == 0 && !is_selection_summary(KR_GetErrorMsg(handle))) {
            std::fprintf(stderr, "%s\n", KR_GetErrorMsg(handle));
            g_last_error = KR_GetErrorMsg(handle);
            return fail();
        }
    }
    bool any = false;
    for (int i = 0, selected; !any && (selected = KR_GetVarSelect(handle, i)) >= 0; ++i) any = selected == 1;
    if (!any) {
        std::fprintf(stderr, "korrapin: no variable is left to write\n");
        g_last_error = KR_GetErrorMsg(handle);  // the summary, which is no error of its own
        return fail();
    }
    if (!c.where.empty() && KR_ParseWhere(handle, c.where.c_str(), 1) != 0) {
        std::fprintf(stderr, "%s\n", KR_GetErrorMsg(handle));
        g_last_error = KR_GetErrorMsg(handle);
        return fail();
    }
    if (prepass > 0 && !run_prepass(handle, output_id, prepass)) return fail();
    if (KR_OpenOutFile(handle, output_id, c.output.c_str()) < 0) return fail();
    const int n = KR_TransferAllRecords(handle);
    if (KR_CloseFiles(handle) != 0) return -1;
    return n;
}

// The library replaces text that is not valid in the input's encoding (or that the output's cannot
// hold) and counts the replacements per kind of text. After a conversion with any, one warning
// gives the counts and how to name the encoding.
void warn_about_substitutions(int handle) {
    auto count = [handle](std::initializer_list<int> items) {
        long long sum = 0;
        for (int item : items) {
            int n = 0;
            if (KR_GetDatasetInfo(handle, item, &n, nullptr) == 0 && n > 0) sum += n;
        }
        return sum;
    };
    struct Side {
        long long names, labels, value_labels, values, other;
        long long total() const { return names + labels + value_labels + values + other; }
    };
    // Dataset information items: 104 names, 105 labels, 106 and 107 value labels (texts and string
    // values), 110 data, 108, 109 and 119 format and informat names and the file label; 112 to 116
    // and 120 the same on the output side.
    const Side in{count({104}), count({105}), count({106, 107}), count({110}), count({108, 109, 119})};
    const Side out{count({112}), count({113}), count({114, 115}), count({116}), count({120})};
    if (in.total() == 0 && out.total() == 0) return;
    auto describe = [](const Side &s) {
        std::string text = "names " + std::to_string(s.names) + ", labels " + std::to_string(s.labels) +
                           ", value labels " + std::to_string(s.value_labels) + ", values " + std::to_string(s.values);
        if (s.other > 0) text += ", other texts " + std::to_string(s.other);
        return text;
    };
    std::string warning = "korrapin: warning: text was replaced";
    if (in.total() > 0)
        warning += " where it is not valid in the input's encoding (" + describe(in) +
                   "); name the input's encoding with -s in-encoding=NAME";
    if (out.total() > 0)
        warning += std::string(in.total() > 0 ? ", and" : "") + " where the output's encoding cannot hold it (" +
                   describe(out) + "); choose another with -s out-encoding=NAME";
    warning += ". With -s enc-errors=stop the conversion stops at such text instead.";
    std::fprintf(stderr, "%s\n", warning.c_str());
}

bool file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Whether a yes/no option holds yes now (its stored value, else its default).
bool option_is_yes(const char *name) {
    for (int i = 0; i < KR_OPTION_COUNT; ++i) {
        const KR_OptionRecord *r = KR_OptionGetRecord(i);
        if (r != nullptr && strcasecmp(r->name, name) == 0) return KR_ParseBool(current_value(r).c_str(), nullptr) == 1;
    }
    return false;
}

// The level -s log-level gave (the last one wins): 'e' errors only, 'w' warnings too, 'v'
// information too; 0 when it was not given.
char given_log_level() {
    char level = 0;
    for (const std::string &s : g_settings) {
        const size_t eq = s.find('=');
        if (eq != std::string::npos && eq + 1 < s.size() && strcasecmp(s.substr(0, eq).c_str(), "log-level") == 0)
            level = static_cast<char>(s[eq + 1] | 0x20);
    }
    return level;
}

// ---- Signals ---------------------------------------------------------------------------------
//
// A conversion stopped by a signal leaves no file under the output's name: the library writes
// outputs under temporary names, and a thread of the command's own waits for the stopping signals
// (blocked in every other thread), has the library remove those files, and then dies of the signal
// as the program would have. A file-size limit (ulimit -f) makes writes fail instead of killing the
// program, so the library cleans up and says why. SIGPIPE comes to the thread that writes, inside
// the library or in a message: it is ignored, and a write to a pipe whose reader went away (a
// message stream piped into head, the data written to standard output) stops the program the same
// way, through die_of_broken_pipe.

std::mutex g_environment_mutex;  // the watcher reaches the environment only while it is open
int g_environment = -1;

void watch_stopping_signals(sigset_t signals) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) return;
    {
        std::lock_guard lock(g_environment_mutex);
        if (g_environment >= 0) KR_Control(g_environment, 17, 0, 0);
    }
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

// The files being written go, then the program dies of SIGPIPE. The watched environment's lock
// is only tried: the thread that holds it may be the one closing the environment, which has no
// temporary file left to remove.
void die_of_broken_pipe() {
    if (g_environment_mutex.try_lock()) {
        if (g_environment >= 0) KR_Control(g_environment, 17, 0, 0);
        g_environment_mutex.unlock();
    }
    std::signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

// Whether standard output is a pipe or socket whose reader has gone (a write would fail with
// EPIPE).
bool stdout_reader_gone() {
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// Before any library thread exists, so that every thread inherits the blocked signals.
void start_signal_watch() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    try {
        std::thread(watch_stopping_signals, signals).detach();
    } catch (const std::system_error &) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}

void set_watched_environment(int handle) {
    std::lock_guard lock(g_environment_mutex);
    g_environment = handle;
}

void close_watched_environment(int handle) {
    std::lock_guard lock(g_environment_mutex);
    g_environment = -1;
    KR_CloseEnvironment(handle);
}

int convert(const Conversion &c) {
    const char level = given_log_level();
    g_verbose = c.verbose || level == 'v';
    g_trace_data = c.trace_data;
    if (c.output == "stdout") g_info_stream = stderr;
    const Chosen input = choose_format(c.input, c.from, true);
    if (input.id < 0) return 2;
    const Chosen output = choose_format(c.output, c.to, false);
    if (output.id < 0) return 2;

    start_signal_watch();
    int handle = KR_OpenEnvironment();
    if (handle < 0) {
        std::fprintf(stderr, "korrapin: cannot open an environment (%d)\n", handle);
        return 1;
    }
    set_watched_environment(handle);
    // The database side of the settings: the output when only the output is a database source.
    const bool database_output =
        (output.flags & KR_FORMAT_DATABASE) != 0 && (input.flags & KR_FORMAT_DATABASE) == 0;
    int rc = apply_settings(handle, database_output);
    if (rc != 0) {
        close_watched_environment(handle);
        return rc;
    }
    tsv_delimiters(handle, c.input, input.id, c.output, output.id);
    KR_SetWorkerCount(handle, c.threads);
    // Only the messages that will be printed are asked for: a reader formats a data trace for every
    // value it reads. -s log-level=e leaves the warnings out. The first two words are the catalog
    // flags that cat-error-ok and cat-absence-ok set, which the callback's words replace.
    const uint32_t mask = KR_CAT_ERRORS | (level == 'e' ? 0u : KR_CAT_WARNINGS) | (g_verbose ? KR_CAT_INFO : 0u) |
                          (c.trace_data ? KR_CAT_DATA : 0u);
    const uint32_t categories[4] = {option_is_yes("cat-error-ok") ? 1u : 0u,
                                    option_is_yes("cat-absence-ok") ? 1u : 0u, mask, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, 0, print_message);
    // Without --force the library asks before it replaces a file; with it, nobody is asked.
    if (!c.force) KR_SetCallbackFunc(handle, 1, 0, ask_replace);

    struct stat st;
    if (isatty(STDERR_FILENO) && ::stat(c.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The library feeds a progress callback only for the front ends of its family (caller
        // kind set when the callback is installed); the kind goes back to 0 for the conversion.
        g_input_size = st.st_size;
        KR_SetOption(handle, 9, 1, nullptr);
        KR_Control(handle, 10, reinterpret_cast<int64_t>(&draw_progress), 1 << 20);
        KR_SetOption(handle, 9, 0, nullptr);
    }

    // Options stored with -s that act per output format (write-old-ver, for one) reach the
    // environment only when the table is applied with the output's format id; the flags of the
    // row the user chose tell the writer which variant to write.
    KR_SetOutputOptions(handle, output.id, static_cast<int>(output.flags));

    const int prepass = optimisation_disabled() ? 0 : KR_OutputOptimizeFlags(output.id);
    const bool existed = file_exists(c.output);
    const bool whole = c.selections.empty() && c.where.empty() && c.member.empty() && prepass <= 0;
    const int n = whole ? KR_TransferData(handle, input.id, c.input.c_str(), output.id, c.output.c_str())
                        : transfer_in_steps(handle, c, input.id, output.id, prepass);
    clear_progress();
    if (n < 0 && c.output == "stdout" && stdout_reader_gone()) die_of_broken_pipe();
    if (n >= 0) {
        std::fprintf(g_info_stream, "korrapin: %d record%s written to %s\n", n, n == 1 ? "" : "s", c.output.c_str());
        if (std::fflush(g_info_stream) != 0 && errno == EPIPE) die_of_broken_pipe();
        warn_about_substitutions(handle);
        rc = 0;
    } else {
        if (g_refused && existed) {
            std::fprintf(stderr, "korrapin: '%s' exists and was not replaced (use --force to replace it)\n",
                         c.output.c_str());
        } else {
            const std::string message = KR_GetErrorMsg(handle);
            if (!message.empty() && message != g_last_error) std::fprintf(stderr, "%s\n", message.c_str());
            std::fprintf(stderr, "korrapin: the conversion of '%s' failed (%d)\n", c.input.c_str(), n);
        }
        rc = 1;
    }
    close_watched_environment(handle);
    return rc;
}

}  // namespace

int korrapin_main(int argc, char **argv) {
    Conversion conversion;
    std::vector<std::string> words;
    bool all = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&](const char *option) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korrapin: %s needs %s\n", option, a == "-s" ? "name=value" : "a value");
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "-s") {
            const char *v = value("-s");
            if (v == nullptr) return 2;
            g_settings.emplace_back(v);
        } else if (a == "--from" || a == "--to") {
            const char *v = value(argv[i]);
            if (v == nullptr) return 2;
            (a == "--from" ? conversion.from : conversion.to) = v;
        } else if (a == "--keep" || a == "--drop") {
            const char *v = value(argv[i]);
            if (v == nullptr) return 2;
            conversion.selections.emplace_back(a == "--keep" ? KR_SELECT_KEEP : KR_SELECT_DROP, v);
        } else if (a == "--where") {
            const char *v = value("--where");
            if (v == nullptr) return 2;
            conversion.where = v;
        } else if (a == "--threads") {
            const char *v = value("--threads");
            if (v == nullptr) return 2;
            const std::string_view text = v;
            int n = -1;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
                std::fprintf(stderr, "korrapin: --threads needs a number of 1 or more\n");
                return 2;
            }
            conversion.threads = n;
        } else if (a == "--member") {
            const char *v = value("--member");
            if (v == nullptr) return 2;
            conversion.member = v;
        } else if (a == "-f" || a == "--force") {
            conversion.force = true;
        } else if (a == "-v" || a == "--verbose") {
            conversion.verbose = true;
        } else if (a == "--trace-data") {
            conversion.trace_data = true;
        } else if (a == "--all") {
            all = true;
        } else if (a == "--help" || a == "-h") {
            return usage(stdout);
        } else if (a == "--version") {
            std::printf("%s\n", KR_GetDLLVersion());
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "korrapin: unknown option '%s'\n", argv[i]);
            return usage(stderr);
        } else {
            words.emplace_back(a);
        }
    }
    if (words.size() == 1 && words[0] == "formats") return list_formats();
    if (words.size() == 1 && words[0] == "options") return list_options(all);
    if (words.size() == 2) {
        conversion.input = words[0];
        conversion.output = words[1];
        return convert(conversion);
    }
    if (words.size() == 1) std::fprintf(stderr, "korrapin: unknown command '%s'\n", words[0].c_str());
    return usage(stderr);
}
