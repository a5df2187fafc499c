// The CPORT reader's state, shared by the container and dataset code (cport_read.cpp) and the
// catalog code (cport_catalog.cpp). Only these modules include it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/sas_library/cport_catalog.h"

namespace kr {

struct Environment;
struct FileObject;
struct NameHashTable;

struct CportMember {
    std::string name;            // at most 32 bytes, trailing blanks cut
    int64_t header_position = 0;  // raw position of the member header
    int64_t after_header = 0;     // raw position where the scan went on after the header
    int32_t kind = 0;             // 1 dataset, 2 catalog
    int64_t entries = 0;          // catalogs: the header's number of entries
    bool truncated = false;       // datasets: the file ended before its "End of Data" record
};

// The directory grows with the library: every dataset and catalog is listed.
struct CportMemberList {
    std::vector<CportMember> datasets, catalogs;
    int64_t file_size = 0;
    double release = 0;
    bool compressed = false;
    int32_t selected_dataset = -1, selected_catalog = -1;
};

struct CportState final : ModuleState {
    ~CportState() override;

    FileObject *file = nullptr;
    int64_t file_size = 0;
    // Decoding: the buffer of coded bytes, the next one in it and its fill; the file position the
    // next refill reads from; the raw position (coded bytes taken); the rest of a run that reached
    // past the last request.
    std::vector<uint8_t> coded;
    size_t coded_at = 0, coded_fill = 0;
    int64_t refill_from = 0;
    int64_t raw = 0;
    size_t run_left = 0;
    uint8_t run_value = 0;
    bool compressed = false;

    double release = 0;
    bool long_layout = false;
    bool v_release = false;
    int32_t member_kind = 0;
    int64_t saved_position = 0;  // the first observation's control record

    std::vector<uint8_t> work;         // the work buffer (NAME records may need more)
    std::vector<uint8_t> observation;  // observation length + 80
    std::string table_name;
    int64_t variables = 0, observations = 0, observation_length = 0;
    int64_t observations_left = 0;
    bool positioned = false;  // the stream stands at the saved position for the records
    // The last control record.
    int64_t control_kind = 0, control_second = 0, control_third = 0, control_fourth = 0;
    // Per variable of the dataset: where its value lies and how long it is.
    struct Field {
        uint32_t position = 0, length = 0;
        bool numeric = false;
    };
    std::vector<Field> fields;

    CportMemberList members;
    bool has_directory = false;

    // Catalog access (cport_catalog.cpp).
    std::vector<CportCatalogEntry> entries;
    size_t entries_kept = 0;
    NameHashTable *entry_index = nullptr;
    std::string catalog_name;
    int64_t catalog_lrecl = 0;
};

CportState *cport_state(Environment *env);

// Stream services of cport_read.cpp for the catalog code.
// Makes position the raw position of the next decoded byte (the decoder forgets what it held);
// false when the file cannot be positioned there.
bool cport_reset_stream(CportState &s, int64_t position);
// 0 and the next n decoded bytes, or a stream code (6 short refill, 32 short read).
int32_t cport_read(CportState &s, uint8_t *buffer, size_t n);
// Skips n decoded bytes: 0 or a stream code.
int32_t cport_skip(CportState &s, int64_t n);
int64_t cport_raw_position(const CportState &s);
// The most decoded bytes the rest of the file can give.
int64_t cport_bytes_left(const CportState &s);
// The code of a stream that ends early: 6 compressed, 32 plain.
inline int32_t cport_short_code(const CportState &s) { return s.compressed ? 6 : 32; }
// Release 9.4 and later (the "V." releases included): label records are read one by one.
inline bool cport_from_94(const CportState &s) { return s.v_release || s.release >= 9.4 - 1e-9; }

}  // namespace kr
