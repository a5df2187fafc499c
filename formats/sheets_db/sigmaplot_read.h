// SigmaPlot notebooks (.jnb) as input: compound files whose "JNBDirectory" stream lists the
// notebook's pages. The worksheets are listed and selected as members; their contents are not
// read, so the dictionary read fails with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/module_state.h"

namespace kr {

struct Environment;
struct FileObject;

inline constexpr char kJnbDirectoryStream[] = "JNBDirectory";
inline constexpr char kJnbContentsStream[] = "JNBContents";
constexpr int16_t kJnbWorksheet = 1;
constexpr int16_t kJnbGroup = 3;

// One entry of the directory stream. The "JNBDirectory" stream, little-endian: a signed 16-bit
// entry count R, then R entries of: signed 16-bit kind, 8-bit name length and the name bytes,
// signed 16-bit number, 8-bit storage-name length and the storage name, 16 bits not used.
// Names end at a zero byte. A group entry (kind 3) is the parent of the entries after it, up to
// and including the next group.
struct JnbEntry {
    int32_t kind = 0;
    int32_t number = 0;
    int32_t parent = -1;  // index of the group entry before it, -1 for none
    std::string name;
    std::string storage;
};

struct JnbState final : ModuleState {
    ~JnbState() override;
    FileObject *directory = nullptr;  // the "JNBDirectory" stream, owned
    std::vector<JnbEntry> entries;
    int32_t selected = -1;  // index into entries of the selected worksheet
    int32_t worksheets = 0;
};

// Reads the directory stream f into s (the entries and the first worksheet selected): 0, or -1
// for a stream that ends inside an entry, -2 for a directory without worksheets.
int32_t jnb_read_directory(FileObject *f, JnbState &s);

// The routines of format 21: the open by path (fatal errors "Cannot open sigmaplot file: %s",
// "No worksheets in file"); the worksheets as members; the dictionary read, which answers -1
// with "Reading SigmaPlot worksheets is not supported"; the record read (-1); the close, which
// releases the directory stream.
int32_t jnb_open_input(Environment *env);
int32_t jnb_member_count(Environment *env);
int32_t jnb_member_name(Environment *env, int32_t index, char *buffer);
int32_t jnb_set_member(Environment *env, const char *name);
int32_t jnb_read_dict(Environment *env);
int32_t jnb_read_record(Environment *env);
int32_t jnb_close_input(Environment *env);

}  // namespace kr
