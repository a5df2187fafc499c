// Writing EViews workfiles from a dictionary and records given in the test, and reading them back
// through our reader. A failure plan makes the k-th seek or write of the output file fail.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/econometric/wf1_write.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr::test {

// Writes a workfile from columns and cells through the library's exported calls, and reads one
// back as plain text for comparison. Wf1Writer::write defines the columns, opens the output, sends
// the rows and closes; Wf1Back opens the result under a handle of its own. For failure tests,
// watch must be called before write: it replaces the open step of format 71, which then puts
// counting versions of seek and write into the file object. Those functions share the plan and the
// real operations through the variables in wf1_failing, so they serve one output file at a time.
struct Wf1Col {
    using Labels = std::vector<std::pair<double, std::string>>;
    using TextLabels = std::vector<std::pair<std::string, std::string>>;
    std::string name;
    int type_class;
    int width;
    // With 0 the type that KR_AddUserVar chose stays.
    uint16_t type;  // a storage type other than the class gives (kTypeByte ...)
    std::string label;
    Labels labels;
    TextLabels text_labels;
    const char *set;  // value-label set name
    // An index into the same column list, lower than this column's own; -1 for none. The column's
    // own labels and set are then ignored.
    int share;        // shares the labels of this earlier column (a later user of its set)

    Wf1Col(std::string name_, int type_class_ = KR_CLASS_NUMERIC, int width_ = 8, uint16_t type_ = 0,
           std::string label_ = "", Labels labels_ = {}, TextLabels text_labels_ = {}, const char *set_ = nullptr,
           int share_ = -1)
        : name(std::move(name_)), type_class(type_class_), width(width_), type(type_), label(std::move(label_)),
          labels(std::move(labels_)), text_labels(std::move(text_labels_)), set(set_), share(share_) {}
    // Not explicit, so that a list of columns can contain bare string literals. From a literal to
    // std::string and on to Wf1Col would be two user-defined conversions, which the language does
    // not chain.
    Wf1Col(const char *name_) : Wf1Col(std::string(name_)) {}
};

struct Wf1Cell {
    bool missing = false;
    double number = 0;
    std::string text;
    bool is_text = false;
};
inline Wf1Cell num(double v) { return {false, v, {}, false}; }
inline Wf1Cell txt(const std::string &t) { return {false, 0, t, true}; }
inline Wf1Cell na(int code = 1) {
    Wf1Cell c;
    c.missing = true;
    // For a missing cell, number carries the missing code, which write turns back into an int.
    c.number = code;
    return c;
}

// Makes the k-th seek (or write) of the output file fail, counting from the output's opening.
struct FailurePlan {
    // The counters below are raised before the comparison and so start at 1, which is why 0 never
    // matches. With write = 3 two writes go through, the third fails and the fourth goes through
    // again.
    int seek = 0, write = 0;  // 1-based; 0 none
    int seeks = 0, writes = 0;
};

namespace wf1_failing {
inline FailurePlan *plan = nullptr;
inline const FileOps *real = nullptr;

// Every call goes through the slots: the object's window is closed behind each one.
inline void close_windows(FileObject *f) {
    // Leaves no room to write and no bytes to read in the window, so the next access has to call
    // an operation and is counted.
    f->write_end = f->write_pos;
    f->read_end = f->read_pos;
    f->read_limit = f->read_pos;
}
inline int64_t seek64(FileObject *f, int64_t offset, int whence) {
    if (plan != nullptr && ++plan->seeks == plan->seek) {
        // Fails without touching the file: all error bits except the incomplete-output mark are
        // replaced by the seek error. The failing write below adds its bit to those already set.
        f->error_bits = (f->error_bits & kFileIncompleteOutput) | kFileErrorSeek;
        return -1;
    }
    const int64_t r = real->seek64(f, offset, whence);
    close_windows(f);
    return r;
}
inline int32_t write(FileObject *f, const void *source, int32_t count) {
    if (plan != nullptr && ++plan->writes == plan->write) {
        f->error_bits |= kFileErrorWrite;
        return 0;
    }
    const int32_t r = real->write(f, source, count);
    close_windows(f);
    return r;
}
inline FileOps ops;
inline int32_t open_wrapped(Environment *env) {
    FileObject *f = env->transfer.output_file;
    // The real table is saved and copied before the object is pointed at the copy; in the other
    // order seek64 and write would end up calling themselves. The original table is not modified.
    real = f->ops;
    ops = *f->ops;
    ops.seek64 = seek64;
    ops.write = write;
    f->ops = &ops;
    close_windows(f);
    // Called last, so that the seeks and writes of the format's own opening are counted too.
    return wf1_open_output(env);
}
}  // namespace wf1_failing

struct Wf1Writer : MessageEnv {
    TempDir dir;
    FormatOps wrapped;
    bool counting = false;
    int module_code = 0;  // the module's code of the last failure before the files closed

    // Counts (or fails) the seeks and writes of the output file from here on.
    void watch(FailurePlan *plan) {
        // Starts from the registered operations, so everything but the writer's open step works as
        // usual. The copy is a member because the override receives its address and stays in place
        // until TearDown.
        wrapped = format_ops(71);
        wrapped.writer.open = wf1_failing::open_wrapped;
        wf1_failing::plan = plan;
        format_ops_override_for_testing(71, &wrapped);
        counting = true;
    }
    void SetUp() override {
        MessageEnv::SetUp();
        // Names and labels keep their case.
        KR_SetOption(handle, kOptVarCaseInsensitive, 2, nullptr);
        KR_SetOption(handle, kOptVarCaseSensitive, 2, nullptr);
    }
    void TearDown() override {
        if (counting) format_ops_override_for_testing(71, nullptr);
        // The plan belongs to the test. Without one, seek64 and write just pass their calls on.
        wf1_failing::plan = nullptr;
        MessageEnv::TearDown();
    }

    // The ASSERT macros only return from this function, so the caller has to check HasFatalFailure
    // afterwards.
    void define(const std::vector<Wf1Col> &cols, int cases) {
        ASSERT_EQ(KR_InitUserDictEx(handle, static_cast<int>(cols.size()), 71, cases), 0);
        for (size_t i = 0; i < cols.size(); ++i) {
            const Wf1Col &c = cols[i];
            const int index = static_cast<int>(i);
            ASSERT_EQ(KR_AddUserVar(handle, index, c.name.c_str(), c.type_class, c.width, 0), 0);
            Variable *v = var_at(env, index);
            if (c.type != 0) v->type = c.type;
            if (!c.label.empty()) KR_SetVarLabel(handle, index, c.label.c_str());
            if (c.share >= 0) {
                Variable *first = var_at(env, c.share);
                // Both variables point to the same labels and set name; nothing is duplicated. The
                // earlier column must already be defined, and is linked to this one through
                // label_sharers.
                v->labels = first->labels;
                v->label_count = first->label_count;
                v->label_set_name = first->label_set_name;
                v->label_mark = 2;
                first->label_sharers = v;
                continue;
            }
            const size_t n = c.labels.size() + c.text_labels.size();
            if (n > 0) {
                ASSERT_EQ(KR_SetNValueLabels(handle, index, static_cast<int>(n)), 0);
                // One index runs through both lists: with two numeric labels and one text label,
                // the text label gets index 2.
                int k = 0;
                for (const auto &[value, label] : c.labels)
                    KR_SetValueLabelExt(handle, k++, value, nullptr, label.c_str());
                for (const auto &[value, label] : c.text_labels)
                    KR_SetValueLabelExt(handle, k++, 0, value.c_str(), label.c_str());
            }
            // The name is duplicated into memory of the environment, since the original belongs to
            // the test.
            if (c.set != nullptr) v->label_set_name = mem_strdup(env, c.set);
        }
    }

    // Writes the workfile: the result of KR_OpenOutFile, else of the first record refused, else
    // of KR_CloseFiles.
    int write(const std::string &path, const std::vector<Wf1Col> &cols, const std::vector<std::vector<Wf1Cell>> &rows,
              int cases) {
        define(cols, cases);
        // -100 marks a failed definition, apart from the library results returned below.
        if (HasFatalFailure()) return -100;
        module_code = 0;
        int rc = KR_OpenOutFile(handle, 71, path.c_str());
        if (rc != 0) {
            module_code = env->transfer.last_module_error;
            KR_CloseFiles(handle);
            return rc;
        }
        for (const auto &row : rows) {
            // A row may be shorter than the column list; the columns behind its end are then not
            // set for this record.
            for (size_t i = 0; i < row.size(); ++i) {
                const int index = static_cast<int>(i);
                // Tested first, because number is a code and not a value in a missing cell.
                if (row[i].missing)
                    KR_SetVarMissingExt(handle, index, static_cast<int>(row[i].number));
                else if (row[i].is_text)
                    KR_SetVarData(handle, index, row[i].text.c_str());
                else
                    KR_SetVarDouble(handle, index, &row[i].number);
            }
            if ((rc = KR_WriteRecord(handle)) != 0) {
                module_code = env->transfer.last_module_error;
                // The result of this close is dropped, so that the caller sees why the record was
                // refused.
                KR_CloseFiles(handle);
                return rc;
            }
        }
        // A failure of the close shows only in the result; module_code stays 0.
        return KR_CloseFiles(handle);
    }
};

// A workfile read back through our reader, in an environment of its own.
struct Wf1Back {
    int handle = -1;
    // Stays -1 when the file cannot be opened, and is set back to -1 when reading cannot start;
    // otherwise it is the result of KR_ReadDict.
    int variables = -1;
    std::string log;

    static int record(int, const char *text, int, int64_t user) {
        reinterpret_cast<Wf1Back *>(user)->log += std::string(text) + "\n";
        return 0;
    }
    explicit Wf1Back(const std::string &path) {
        handle = KR_OpenEnvironmentEx(0);
        Environment *env = env_lookup(handle);
        env->info_function = record;
        // The callback gets this address, so the object has to stay where it was constructed. The
        // fields are set before the file is opened, so that messages from the opening reach the
        // log.
        env->info_user_data = reinterpret_cast<int64_t>(this);
        env->info_enable = 5;
        env->info_categories[2] = 0xFFFFFFFFu;
        if (KR_OpenInputFile(handle, 70, path.c_str()) != 0) return;
        variables = KR_ReadDict(handle);
        if (variables > 0 && KR_InitReadOnly(handle) != 0) variables = -1;
    }
    ~Wf1Back() {
        KR_CloseFiles(handle);
        KR_CloseEnvironment(handle);
    }
    std::string name(int i) const { return KR_GetVarName(handle, i); }
    std::string label(int i) const {
        const char *l = KR_GetVarLabel(handle, i);
        return l != nullptr ? l : "";
    }
    // Each row's values as text ("." for missing), strings as they are.
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        // Reads forward from the current record, so a second call does not start over. Any nonzero
        // result ends the loop, an error as well as the end of the data.
        while (KR_ReadRecord(handle) == 0) {
            std::vector<std::string> row;
            for (int i = 0; i < variables; ++i) {
                void *value = nullptr;
                int type_class = -1;
                if (KR_GetVarData(handle, i, &value, &type_class) != 0 || value == nullptr) {
                    row.emplace_back(".");
                } else if (KR_GetVarType(handle, i) == KR_CLASS_STRING) {
                    row.emplace_back(static_cast<const char *>(value));
                } else {
                    double d;
                    std::memcpy(&d, value, 8);
                    char b[40];
                    // 17 significant digits identify a double exactly: 0.1 becomes
                    // 0.10000000000000001, and expected texts must be written that way.
                    std::snprintf(b, sizeof b, "%.17g", d);
                    row.emplace_back(b);
                }
            }
            out.push_back(row);
        }
        return out;
    }
    // "value=label" pairs of variable i.
    std::vector<std::string> labels(int i) const {
        std::vector<std::string> out;
        const int n = KR_GetNValueLabels(handle, i);
        for (int k = 0; k < n; ++k) {
            double value = 0;
            char text[64] = {};
            std::vector<char> label(65536);
            const int kind = KR_GetValueLabelExt(handle, k, &value, text, label.data(), static_cast<int>(label.size()));
            char b[40];
            std::snprintf(b, sizeof b, "%.17g", value);
            // Kind 2 is a label on a text value; for other kinds the number is printed with 17
            // digits, as in rows.
            out.push_back((kind == 2 ? std::string(text) : std::string(b)) + "=" + label.data());
        }
        return out;
    }
};

}  // namespace kr::test
