// The environment: every piece of state one conversion needs, reached through a handle that
// indexes the process-wide environment table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "core/progress.h"
#include "formats/sheets_db/fixed_area.h"
#include "formats/sheets_db/wks_settings.h"
#include "formats/text/text_options.h"
#include "formats/text/text_io_state.h"
#include "korrapin.h"
#include "platform/date_names.h"
#include "platform/encoder.h"

namespace kr {

struct DbDriverBlock;
struct FileObject;
struct LabelNode;
struct MemoryArena;
struct MemoryFileStore;
struct OptimizeState;
struct RecordStringList;
struct TextInputStream;
struct Variable;
struct WhereCode;
struct WorksheetContext;
struct VarNameIndex;

struct Environment;
using RecordRoutine = int32_t (*)(Environment *);

// A message kept back from the callback (MessageCaptureScope, core/messages.h): the callback's
// arguments.
struct CapturedMessage {
    int kind = 0;
    uint32_t category = 0;
    std::string text;
    // A progress report kept in its place among the messages: the callback and its total.
    KR_ProgressCallback progress = nullptr;
    int64_t progress_total = 0;
};
using MessageCapture = std::vector<CapturedMessage>;

constexpr int kOptionSlotCount = 180;
constexpr int kMessageBufferSize = 1024;
constexpr int kPathMax = 260;  // paths must be shorter than this many bytes
constexpr int kNaStringCount = 8;
constexpr int kDatePatternCount = 10;

// The fields of one transfer: zeroed when input and output are closed.
struct TransferState {
    FileObject *input_file = nullptr;
    FileObject *output_file = nullptr;
    int32_t cases_dropped = 0;
    double records_read = 0;
    double records_optimized = 0;
    double cases_accepted = 0;
    unsigned char *record_buffer = nullptr;
    int32_t record_buffer_size = 0;
    // A reader that clears the record buffer itself where it writes less than all of it: while
    // read_record is this one, the fetch leaves the clearing to it (record_clear_due), and the
    // reader clears before anything else writes the record or, having written none, on its way out.
    int32_t (*record_cleared_by)(Environment *) = nullptr;
    uint8_t record_clear_due = 0;
    int32_t record_text_width = 0;
    int32_t old_version = 0;
    int32_t r_output_flag = 0;
    int32_t transfer_mode = 0;  // 0 transfer, 1 read-only access, 2 caller-built dictionary
    int32_t output_open = 0;
    int32_t input_open = 0;
    int32_t input_is_worksheet = 0;
    int32_t dictionary_read = 0;
    int32_t dict_variable_count = 0;
    int32_t four_digit_year = 0;
    int32_t percent_done = 0;
    double percent_per_case = 0;
    int32_t arenas_in_use = 0;
    int32_t use_general_format = 0;
    int32_t write_heading = 0;
    int32_t input_format_id = 0;
    int32_t input_kind = 0;  // 1 database source, 2 worksheet
    int32_t complex_data = 0;
    Variable *variables = nullptr;
    int32_t variable_count = 0;
    int32_t output_format_id = 0;
    int32_t output_kind = 0;  // 1 database; bits 4-7 the case of SAS names
    int32_t laid_out_count = 0;
    int32_t input_case_count = 0;
    // Set by a reader whose file states its number of cases, so that a stated 0 is told from
    // a count the file does not give (both leave input_case_count at 0).
    int32_t input_case_count_stated = 0;
    int32_t numeric_count = 0;
    int32_t string_count = 0;
    int32_t records_written = 0;
    int32_t value_labels_present = 0;
    int32_t labelled_variable_count = 0;  // variables that keep value labels for the output
    int32_t has_variable_labels = 0;
    int32_t binary_byte_order = 0;
    int32_t no_name_row = 0;
    WhereCode *where_code = nullptr;
    // While a loop over many records runs (RecordStringScope): the record's string variables,
    // gathered at its first record, so that each record's strings are found without walking the
    // whole variable list.
    RecordStringList *record_strings = nullptr;
    RecordRoutine read_record = nullptr;
    RecordRoutine write_record = nullptr;
    int64_t saved_position = 0;
    int32_t lookup_cache_index = 0;
    Variable *lookup_cache_variable = nullptr;
    // Name lookup of the dictionary: the index and the list generation it was built for; every
    // change of the list or of a name moves the generation on.
    std::shared_ptr<VarNameIndex> var_name_index;
    uint64_t var_list_generation = 0;
    Variable *label_variable = nullptr;
    char where_name[128] = {};
    const char *where_text = nullptr;
    const char *where_pos = nullptr;
    unsigned char *where_emit = nullptr;
    int32_t where_code_length = 0;
    const char *where_cond_pos = nullptr;
    OptimizeState *optimize_state = nullptr;
    MemoryArena *variable_arena = nullptr;
    MemoryArena *general_arena = nullptr;
    std::unique_ptr<ModuleState> input_state;
    int64_t member_selection = 0;
    int32_t worksheet_range[4] = {};
    WorksheetContext *worksheet = nullptr;
    std::unique_ptr<ModuleState> output_state;
    TextIoState text_io;  // the text readers' stream, line buffer and scan state; the text writer's line
    char output_path[kPathMax] = {};
    // Files a writer created beside its output; they go with it when it is deleted incomplete.
    std::vector<std::string> side_files;
    // A failed transfer marked an output that has no file object (a writer that makes its own
    // file): closing deletes it as it deletes a file object marked incomplete.
    int32_t output_incomplete = 0;
    char input_path[kPathMax] = {};
    const char *worksheet_check_text = nullptr;
    int32_t worksheet_check_value = 0;
    const char *message = nullptr;  // points at message_buffer or at a constant text
    char driver_message[kMessageBufferSize] = {};
    char message_buffer[kMessageBufferSize] = {};
    char *file_label = nullptr;
    char *sheet_name = nullptr;
    double sheet_number = 0;
    char *input_encoding_name = nullptr;
    char *file_input_encoding = nullptr;
    char *output_encoding_name = nullptr;
    char *forced_output_encoding = nullptr;
    Encoder input_encoders[5];
    Encoder output_encoders[4];
    Encoder aux_encoders[4];  // the auxiliary area that follows the output area in the slot row
    int32_t names_not_utf8 = 0;
    void *xml_library_handle = nullptr;
    LabelNode *dataset_attributes = nullptr;  // extended attributes of the dataset, in reading order
    int32_t variable_attribute_count = 0;  // variables that carry extended attributes
    int32_t labels_marked = 0;
    int32_t filter_uses_sampling = 0;
    uint32_t message_categories = 0;
    ProgressBlock progress;
    int32_t input_names_ascii = 0;
    uint32_t encoding_error_counts[14] = {};
    // A non-zero byte per variable (by position in the list) whose output texts were written with
    // look-alikes of characters the output encoding lacks, once reported; empty until the first.
    std::vector<uint8_t> look_alikes_reported;
    int32_t last_module_error = 0;
    // Output settings that the writers read when they open.
    int32_t stata_release = 0;  // 105, 108, 110 or 111; 0 not set
    int32_t stata_se_layout = 0;
    int32_t gauss_v96 = 0;
    int32_t sas6_style = 0;
    int32_t sas6_style_set = 0;
    WorksheetSettings worksheet_settings;
    FixedRecordArea fixed_output;  // the fixed-width writers' output record
    // Fixed-column inputs whose columns the caller defines (KR_DefineAsciiVar).
    int32_t fixed_max_column = 0;     // the largest column start of the definition so far
    int64_t fixed_line_extent = 0;    // the largest column start + width of the definition so far
    Variable *fixed_last_defined = nullptr;
    char *fixed_line_buffer = nullptr;  // general arena
    int32_t fixed_line_buffer_size = 0;
    // What an input file declared about its encoding, where its reader records it.
    int32_t declared_encoding_code = 0;  // 0 none
    char declared_encoding_text[64] = {};
    int32_t no_optimization = 0;  // the input asked that the optimisation pass be left out
};

// An output file written under a temporary name beside its final one (core/output_staging.h).
struct StagedOutput {
    std::string final_path;
    std::string temp_path;
};

struct OutputStaging {
    std::mutex mutex;  // the caller may abandon the output from another thread
    std::vector<StagedOutput> files;
    bool active = false;     // between the output's open and the close of the files
    bool abandoned = false;  // the caller gave the output up; nothing is staged again
};

struct Environment {
    int64_t window_handle = 0;
    DbDriverBlock *input_driver = nullptr;
    DbDriverBlock *output_driver = nullptr;
    int64_t info_user_data = 0;
    uint32_t info_enable = 0;  // bit 0: messages wanted; bit 2: library diagnostics wanted
    KR_InfoCallback info_function = nullptr;
    uint32_t info_categories[4] = {};  // the third word is the category mask
    KR_GeneralCallback general_function = nullptr;
    int64_t general_user_data = 0;
    uint32_t general_enable = 0;
    TextOptions text_options;
    char na_strings[kNaStringCount][12] = {};
    char output_na_text[32] = {};
    int32_t worksheet_read_mode = 0;
    char *date_patterns[kDatePatternCount] = {};
    DateNames date_names;
    int32_t date_read_yyyymmdd = 0;
    // Option values by option code: a number, or a text pointer when option_slot_owned is set.
    int64_t option_slots[kOptionSlotCount] = {};
    int32_t option_slot_owned[kOptionSlotCount] = {};
    int32_t ole_state = 0;
    MemoryFileStore *memory_files = nullptr;
    int32_t os_bits = 0;
    const char *process_text = nullptr;
    int32_t unload_xml_at_close = 0;
    RecordRoutine fetch_record = nullptr;
    RecordRoutine fetch_record_default = nullptr;
    // Threads a whole transfer may use (KR_SetWorkerCount): 0 one per processor, 1 the caller's only.
    int32_t worker_count = 0;

    TransferState transfer;
    OutputStaging staging;

    Environment() = default;
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;
    ~Environment();
};

// The process-wide table of environments.
struct EnvironmentTable {
    Environment **environments = nullptr;
    int32_t capacity = 0;
    int32_t live_count = 0;
    int32_t growing = 0;
};

extern EnvironmentTable g_environment_table;
extern int32_t g_process_ole_state;
extern char *g_option27_text;

// The record of a valid handle, or null when the handle names no open environment.
Environment *env_lookup(int handle);
// The record of a slot the caller has already tested.
Environment *env_from_handle(int handle);
// The slot holding a record, or -1.
int env_to_handle(const Environment *env);

// Releases the owned parts of the transfer group and zeroes it.
void release_transfer(Environment *env);

// Caller kind: option slot 9.
inline int64_t &caller_kind(Environment *env) { return env->option_slots[9]; }

}  // namespace kr
