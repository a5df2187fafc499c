// Reading Minitab projects (format 78, versions 14 and newer): a compound file with one storage
// per worksheet under "Worksheets", the project's attributes in "UI/Description" and one
// compressed object store shared by all worksheets. Each worksheet is a member; the selected one
// is read as a worksheet of version 16 (mtw14_read.h decodes its columns and rows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/packages/mtw_state.h"

namespace kr {

struct Environment;
struct FileObject;
struct LabelNode;

// One column reference of a worksheet: the id its data stream gives and the numbers of the two
// objects the key table maps it to (filled by the dictionary step).
struct MinitabColumnRef {
    int32_t body_object = 0;
    int32_t column_object = 0;
    int32_t column_id = 0;
};

struct MinitabWorksheet {
    std::string storage_name;      // the child storage under "Worksheets"
    std::string data_stream_name;  // its child whose name contains "WorksheetData"
    std::string info_stream_name;  // its child whose name contains "WorksheetInfo"
    std::string display_name;      // the worksheet's own name, cleaned: the member name
    FileObject *storage = nullptr;
    FileObject *info = nullptr;  // the open information stream, or null
    std::vector<MinitabColumnRef> columns;
};

// The state of an open project: the reader's worksheet state followed by what the project holds.
// Compound objects are released with the state.
struct MinitabProjectState : MinitabInputState {
    FileObject *root = nullptr;        // the project file
    FileObject *worksheets = nullptr;  // its storage "Worksheets"
    std::vector<MinitabWorksheet> sheets;
    int32_t selected = 0;
    LabelNode *attributes = nullptr;       // CREATOR, DATE, COMMENT (arena nodes)
    LabelNode *last_attribute = nullptr;   // the project's last one; worksheets' follow it
    // The expanded object store: its "Shared" storage (which holds the inner file) and the key
    // table, pairs of (object id, object number) in ascending order of the id.
    FileObject *shared = nullptr;
    std::vector<int32_t> key;
    int32_t expansions = 0;  // how often the store was expanded (once per open)

    MinitabProjectState() = default;
    MinitabProjectState(const MinitabProjectState &) = delete;
    MinitabProjectState &operator=(const MinitabProjectState &) = delete;
    ~MinitabProjectState() override;
};

// Opens the project: attributes, worksheets and their column references. 0 or a negative code.
int32_t mtw_project_open(Environment *env);
// The number of worksheets; -169 without a project.
int32_t mtw_project_member_count(Environment *env);
// The display name of worksheet index into buffer (at most 128 bytes and a NUL, cut on a whole
// character). 0, -170 without a project, -1 for an index outside the list.
int32_t mtw_project_get_member_name(Environment *env, int32_t index, char *buffer);
// Selects the first worksheet of exactly that name. 0, -168 without a project, -198 for a null
// name, -1 when none has it (the selection stays).
int32_t mtw_project_set_member(Environment *env, const char *name);
// The dictionary of the selected worksheet. 0 or a negative code (with its sentence as the
// environment's message); -171 without a project.
int32_t mtw_project_read_dict(Environment *env);

}  // namespace kr
