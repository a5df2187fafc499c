// The SAS 7-9 dataset writer over random dictionaries and records in random platform styles: the
// bytes choose the style, the release, the variables (numbers, texts, dates, times, datetimes,
// labels) and the values with their missing codes. Every file written must read back through the
// reader with the same names, labels and values; a difference aborts.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"

namespace {

using Bytes = kr::fuzz::ByteReader;

// The expected shape of one variable, used both to declare it to the writer and to judge what is
// read. Width stays 8 except for texts.
struct Column {
    int type_class;
    int width;
    std::string label;
};

// One expected value. A nonzero missing code overrides the rest; otherwise the column's class
// tells whether number or text counts.
struct Cell {
    double number = 0;
    std::string text;
    int missing = 0;
};

// Aborts in every build, whereas assert vanishes under NDEBUG. Calls with side effects can
// therefore stand inside it.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The process id keeps fuzzers running side by side from overwriting each other's file, while
    // runs within one process reuse the same path.
    static const std::string path = "/tmp/fuzz_sas7bdat_write_" + std::to_string(getpid()) + ".sas7bdat";
    Bytes in{data, size};
    const int style = 1 + in.byte() % 9;
    const int id = (in.byte() & 1) != 0 ? 62 : 38;
    const int count = 1 + in.byte() % 48;
    std::vector<Column> columns;
    for (int i = 0; i < count; ++i) {
        static const int kClasses[] = {KR_CLASS_NUMERIC, KR_CLASS_STRING, KR_CLASS_DATE, KR_CLASS_TIME, KR_CLASS_DATETIME};
        const uint8_t kind = in.byte();
        Column c{kClasses[kind % 5], 8, ""};
        if (c.type_class == KR_CLASS_STRING) c.width = 1 + in.u16() % 2000;
        // About a quarter of the label bytes ask for a label, of up to 399 characters. That goes
        // past the 300 which the comparison below expects to survive.
        const int label = in.byte() % 4 == 0 ? in.u16() % 400 : 0;
        for (int k = 0; k < label; ++k) c.label.push_back(static_cast<char>('A' + (k + i) % 26));
        // The alphabet starts at the column's own index, so column 2 begins with C and a label
        // attached to a neighbouring column shows up as a difference.
        columns.push_back(c);
    }
    // Zero rows is a valid case: the file is still written, and the first read must then report
    // the end.
    const int rows = in.byte() % 64;
    std::vector<std::vector<Cell>> values(static_cast<size_t>(rows));
    for (auto &row : values) {
        for (const Column &c : columns) {
            Cell cell;
            const uint8_t how = in.byte();
            if (c.type_class == KR_CLASS_STRING) {
                if (how % 7 == 0) {
                    cell.missing = 1;
                } else {
                    // Texts never exceed the column width and hold only lower-case letters, so no
                    // NUL or trailing blank can blur the comparison. An empty text is possible.
                    const int n = std::min<int>(c.width, in.byte());
                    for (int k = 0; k < n; ++k) cell.text.push_back(static_cast<char>('a' + in.byte() % 26));
                }
            } else if (how % 5 == 0) {
                static const int kCodes[] = {1, 2, 3, 14, 27, 29};
                cell.missing = kCodes[in.byte() % 6];
            } else if (c.type_class == KR_CLASS_NUMERIC) {
                uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits |= uint64_t{in.byte()} << (8 * k);
                std::memcpy(&cell.number, &bits, 8);
                // The replacement for an infinity or NaN uses the upper 44 bits, few enough for a
                // double to hold exactly, so the equality test still applies.
                if (!std::isfinite(cell.number)) cell.number = static_cast<double>(bits >> 20);
            } else {
                // Dates and times between 1700 and 2300, to the second.
                const double days = 0.0 + (in.u16() % 60000) * 3.6525;
                // Values are in days: a time is a fraction below 1, so 43200 seconds give 0.5. A
                // date is a whole number, to which a datetime adds such a fraction.
                cell.number = c.type_class == KR_CLASS_TIME ? (in.u16() % 86400) / 86400.0 : std::floor(days);
                if (c.type_class == KR_CLASS_DATETIME) cell.number += (in.u16() % 86400) / 86400.0;
            }
            row.push_back(cell);
        }
    }

    const int w = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    KR_SetSasStyle(w, 0x100 | style);
    check(KR_InitUserDict(w, count) == 0);
    for (int i = 0; i < count; ++i) {
        const std::string name = "v" + std::to_string(i);
        KR_AddUserVar(w, i, name.c_str(), columns[static_cast<size_t>(i)].type_class, columns[static_cast<size_t>(i)].width, 0);
        if (!columns[static_cast<size_t>(i)].label.empty()) KR_SetVarLabel(w, i, columns[static_cast<size_t>(i)].label.c_str());
    }
    check(KR_OpenOutFile(w, id, path.c_str()) == 0);
    for (const auto &row : values) {
        // Every variable is set in every row, so no value or missing code can carry over from the
        // row before.
        for (int i = 0; i < count; ++i) {
            const Cell &cell = row[static_cast<size_t>(i)];
            if (cell.missing != 0)
                KR_SetVarMissingExt(w, i, cell.missing);
            else if (columns[static_cast<size_t>(i)].type_class == KR_CLASS_STRING)
                KR_SetVarData(w, i, cell.text.c_str());
            else
                KR_SetVarDouble(w, i, &cell.number);
        }
        check(KR_WriteRecord(w) == 0);
    }
    // Closing is checked too, and the file is read only after it, through a separate environment
    // that shares no state with the writer's.
    check(KR_CloseFiles(w) == 0);
    KR_CloseEnvironment(w);

    const int r = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    check(KR_OpenInputFile(r, id, path.c_str()) == 0);
    check(KR_ReadDict(r) == count);
    kr::Environment *env = kr::env_lookup(r);
    // All variables are selected between reading the dictionary and KR_InitReadOnly, as the loops
    // below compare every column.
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
    check(KR_InitReadOnly(r) == 0);
    // Gives the linked list access by index. Its order must match the columns, which the name
    // check confirms.
    std::vector<kr::Variable *> vars;
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) vars.push_back(v);
    for (int i = 0; i < count; ++i) {
        const std::string &label = columns[static_cast<size_t>(i)].label;
        check(std::string(vars[static_cast<size_t>(i)]->name) == "v" + std::to_string(i));
        // A null label counts as empty, and a label of 399 characters is expected back as its
        // first 300.
        check(std::string(vars[static_cast<size_t>(i)]->label != nullptr ? vars[static_cast<size_t>(i)]->label : "") ==
              label.substr(0, 300));
    }
    for (const auto &row : values) {
        check(KR_ReadRecord(r) == 0);
        for (int i = 0; i < count; ++i) {
            const kr::Variable *v = vars[static_cast<size_t>(i)];
            const Cell &cell = row[static_cast<size_t>(i)];
            const unsigned char *p = env->transfer.record_buffer + v->offset;
            if (columns[static_cast<size_t>(i)].type_class == KR_CLASS_STRING) {
                // A missing text must read back as an empty string, so here it looks the same as
                // an empty text.
                check(cell.missing != 0 ? p[0] == '\0' : std::string(reinterpret_cast<const char *>(p)) == cell.text);
                continue;
            }
            check(v->missing_now == cell.missing);
            if (cell.missing != 0) continue;
            double got;
            std::memcpy(&got, p, 8);
            // Plain numbers must return bit for bit in value. Dates and times pass through
            // arithmetic on fractions of a day, so they get a tolerance of 1e-8 days, under a
            // millisecond; an error of one second, about 1.2e-5 days, still fails.
            if (columns[static_cast<size_t>(i)].type_class == KR_CLASS_NUMERIC)
                check(got == cell.number);
            else
                check(std::fabs(got - cell.number) < 1e-8);
        }
    }
    // One read past the last row must return -1, which catches surplus records.
    check(KR_ReadRecord(r) == -1);
    KR_CloseFiles(r);
    KR_CloseEnvironment(r);
    return 0;
}
