// The one table from format id to the routines of the format's modules.
//
// The core reaches every reader and writer through this table: input opening, the pre-open of
// containers, members, dictionary reading, the position save and restore, output opening and the
// close steps all look the id up here. A format without a module has null slots, and the core
// answers with its failure path (never success). New modules add their rows in registry.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/environment.h"
#include "core/record_run.h"

namespace kr {

// Format ids run from 0 to 91; 129 is the nested read of SAS datasets. Ids 19 (fixed text with a
// layout file) and 75 (the extended-attributes dataset) are internal as well.
constexpr int kFormatIdLimit = 130;

// Per-id facts that the core's steps read, independent of whether a module exists.
enum FormatFlag : uint32_t {
    kFormatWorksheet = 1u << 0,        // read through the worksheet reader (cell grid or record stream)
    kFormatDatabase = 1u << 1,         // a database source reached through a driver library
    kFormatHasMembers = 1u << 2,       // the input may hold several datasets the caller chooses from
    kFormatNeedsCaseCount = 1u << 3,   // the writer must know the number of output cases before it opens
    kFormatOwnEncoding = 1u << 4,      // the reader reads the file's encoding itself (input encoder closed)
    // Input opening.
    kFormatUnbufferedInput = 1u << 5,  // the input file object is opened without a buffer
    kFormatNoInputFile = 1u << 6,      // the module opens the input itself; no file object
    kFormatPathTemplate = 1u << 7,     // the input path is a file-name template (SAS transport, CPORT)
    // Dictionary reading.
    kFormatDictClosesEncoder = 1u << 8,   // the input encoder is closed before the dictionary routine
    kFormatDictReopensEncoder = 1u << 9,  // ... and opened again for labels after it succeeded
    kFormatRefineNumericKinds = 1u << 10,  // numeric kinds are chosen from print width and decimals
    kFormatNoNamesLine = 1u << 11,      // delimited data files without a names line
    kFormatLayoutRequired = 1u << 12,   // fixed text: a layout file must describe the columns
    kFormatSasUserFormats = 1u << 13,   // SAS family: user formats and extended attributes may follow
    kFormatSasBlockAnyResult = 1u << 14,  // ... also after a positive dictionary result
    kFormatPassThroughToggle = 1u << 15,  // the input encoder's pass-through flag flips after reading
    // Positions.
    kFormatOwnSave = 1u << 16,         // the module saves the position; no file position is kept
    kFormatSaveResult = 1u << 17,      // the module's save result is the export's result
    kFormatOwnRestore = 1u << 18,      // the module restores the input entirely; no file seek
    kFormatRestoreResetsRead = 1u << 19,  // restoring sets the count of records read to 0
    // Records.
    kFormatKeepsUserMissing = 1u << 20,  // a value marked user-missing stays in its slot (NaN: none)
};

// When the core installs the reader's read-record routine after the dictionary routine.
enum class RecordInstall : uint8_t {
    always,       // whatever the dictionary routine answered
    on_zero,      // only when it answered 0
    on_positive,  // only when it answered more than 0 (database drivers)
    by_module,    // the dictionary routine installs its own (it chooses by what it found)
};

// How a container's failed pre-open is reported; the texts hold, in this order, a %s for the
// input path, a %d for the code and (with_module only) a %s for the module's message.
enum class PreOpenReport : uint8_t {
    plain,           // whatever the module left
    keep_module,     // the module's message when it left one, else `text`
    append_module,   // `with_module` + the module's message when it left one, else `text`
};

// The longest member name handed to callers, the terminating NUL included.
constexpr int kMemberNameSize = 129;

// Reader side of a format. Every routine takes the environment first; results follow the module
// contracts: 0 or a positive value for success, negative for failure (a read-record routine
// answers 0 for a record, -1 at the end, below -1 for a failure).
struct ReaderOps {
    // Used only where the core opens no file object for the module: worksheets (after the probe),
    // database sources and inputs flagged kFormatNoInputFile. 0 for success.
    int32_t (*open)(Environment *env) = nullptr;
    // Containers: opens the input's directory. 0 for success, else the module's code.
    int32_t (*pre_open)(Environment *env) = nullptr;
    // Containers: the number of members found by pre_open; below 1 is a failure. Null when the
    // pre-open gives no count.
    int32_t (*pre_open_count)(Environment *env) = nullptr;
    PreOpenReport pre_open_report = PreOpenReport::plain;
    const char *pre_open_text = nullptr;
    const char *pre_open_text_with_module = nullptr;
    // Members. A module answers -1 (never a positive sentinel) when nothing is listed. Names are
    // written into a buffer of kMemberNameSize bytes, cut to fit.
    int32_t (*member_count)(Environment *env) = nullptr;
    int32_t (*member_name)(Environment *env, int32_t index, char *buffer) = nullptr;
    int32_t (*set_member)(Environment *env, const char *name) = nullptr;
    int32_t (*set_first_member)(Environment *env) = nullptr;
    // The dictionary routine. For kFormatLayoutRequired ids: opens the line reader and reads the
    // layout beside the data, answering 0 when read, -1 when no reader opened, else no layout.
    int32_t (*read_dict)(Environment *env) = nullptr;
    RecordRoutine read_record = nullptr;
    RecordInstall record_install = RecordInstall::always;
    int32_t (*save_position)(Environment *env) = nullptr;
    int32_t (*restore_position)(Environment *env) = nullptr;
    int32_t (*close)(Environment *env) = nullptr;
    // Whole transfers (KR_TransferAllRecords): parallel_begin starts reading ahead with worker
    // threads when the input and output allow it (true when it did); parallel_end stops the
    // threads and leaves whatever was read ahead to be handed out by the following reads. Null
    // for readers that read on the caller's thread only.
    bool (*parallel_begin)(Environment *env) = nullptr;
    void (*parallel_end)(Environment *env) = nullptr;
    // parallel_begin with the writer's run encoder (core/record_run.h), which the workers then
    // prepare each batch's runs with; null for readers that hand records one at a time only.
    bool (*parallel_begin_runs)(Environment *env, const RunEncoder *encoder) = nullptr;
    // While its threads run, with the writer's run encoder: hands the writer (write) the next
    // records read ahead that nothing else looks at, as one run, and answers how many it took;
    // 0 when the next record must come the usual way. The counts are left to the caller.
    size_t (*take_run)(Environment *env, size_t (*write)(Environment *env, const RecordRun &run)) = nullptr;
};

// How the core prepares the output names before a writer opens.
enum class OutputNameStep : uint8_t {
    none,      // the writer prepares its names itself (or keeps them)
    encode,    // names keep their text: the case rule and the output encoding only
    legalize,  // made legal and unique for the format's rules (below)
};

// What the core does before and after a writer's routines, by output id.
enum WriterFlag : uint32_t {
    kWriterOpenResultUsed = 1u << 0,    // a non-zero result of open fails the output opening (-4)
    kWriterOpenFailsLikeFile = 1u << 1,  // a non-zero result of open counts as a failed file open (-7)
    kWriterCloseResultUsed = 1u << 2,   // the close result becomes the result of closing the files
    kWriterReopensEncoder = 1u << 3,    // the output encoder is opened again for the module
    kWriterDropsFileObject = 1u << 4,   // the output file object is closed before the writer opens
    kWriterSasSideFiles = 1u << 5,      // SAS catalog, Proc Format program and attribute dataset
    kWriterWritesAtClose = 1u << 6,     // the whole file is written when the files close
};

// Writer side of a format. A writable id has a file mode (or none, for writers that create their
// own file); its module fills the routines. An id whose write_record is null cannot be written,
// and the output opening refuses it before any file is created.
struct WriterOps {
    int32_t (*open)(Environment *env) = nullptr;  // writes what it can of the header
    RecordRoutine write_record = nullptr;
    int32_t (*close)(Environment *env) = nullptr;
    // Adjusts the output path (a buffer of size bytes) before the file is opened; null: the path
    // is used as given.
    void (*output_name)(char *path, size_t size) = nullptr;
    bool writable = false;           // the id names an output format
    const char *file_mode = nullptr;  // mode of the output file object; null: no file object
    uint32_t flags = 0;              // WriterFlag bits
    // The optimisation pre-pass the writer needs before it opens (OptimizeFlag bits of
    // core/optimize.h; 0: no pass): measured widths, the float test, string byte totals.
    int32_t prepass_flags = 0;
    OutputNameStep names = OutputNameStep::none;
    // legalize: the longest name, the classes of the characters inside and at the end (the first
    // character's class is always "A-Za-z_"), the option byte and the final flag of the converter.
    uint8_t name_max_length = 0;
    const char *name_other = nullptr;
    const char *name_last = nullptr;
    uint8_t name_option = 0;
    uint8_t name_final_flag = 0;
    // Whole transfers (KR_TransferAllRecords) whose reader reads on the caller's thread:
    // parallel_begin lets worker threads format the records the writer is handed (true when it
    // started); parallel_flush writes what they formatted, in order, once the records stopped
    // coming, however they stopped (a write that fails then raises its own error, which comes
    // first); parallel_end stops the threads. Null for writers that write each record as it comes.
    bool (*parallel_begin)(Environment *env) = nullptr;
    void (*parallel_flush)(Environment *env) = nullptr;
    void (*parallel_end)(Environment *env) = nullptr;
    // Whole transfers whose reader parses on worker threads: run_encoder answers the encoder the
    // workers prepare runs with (null: records one at a time), write_run takes the leading records
    // of a run that need no decision of their own and answers how many (see core/record_run.h).
    const RunEncoder *(*run_encoder)(Environment *env) = nullptr;
    size_t (*write_run)(Environment *env, const RecordRun &run) = nullptr;

    bool has(WriterFlag f) const { return (flags & f) != 0; }
};

struct FormatOps {
    ReaderOps reader;
    WriterOps writer;
    uint32_t flags = 0;  // FormatFlag bits

    bool has(FormatFlag f) const { return (flags & f) != 0; }
};

// The ops of a format id; ids outside 0..kFormatIdLimit-1 get an entry with every slot null and
// no flags.
const FormatOps &format_ops(int id);

// Services of the SAS catalog and attribute readers that dictionary reading calls for the SAS
// family; null until those readers exist.
struct SasLibraryServices {
    int32_t (*load_user_formats)(Environment *env) = nullptr;           // sas_load_user_formats
    int32_t (*read_extended_attributes)(Environment *env) = nullptr;    // sas_read_extended_attributes
    // Side files of SAS dataset outputs. A missing routine counts as a file that could not be
    // written. Results: 0 written, anything else a failure.
    void (*mangle_format_names)(Environment *env) = nullptr;                               // sas_mangle_format_names
    int32_t (*write_catalog)(Environment *env, const char *path) = nullptr;                // sascat_write_catalog
    int32_t (*write_proc_format_file)(Environment *env, const char *path) = nullptr;       // sas_write_proc_format_file
    int32_t (*write_extended_attributes)(Environment *env) = nullptr;                      // sas_write_extended_attributes
    void (*proc_format_path)(Environment *env, char *path, size_t size) = nullptr;         // sas_proc_format_path
};
const SasLibraryServices &sas_library_services();

// The row compression a SAS 7-9 reader found (0 none, 1 RLE, 2 RDC); -1 without such an input.
int32_t input_compression_kind(Environment *env);
// The kind of the selected object of an R input; 0 when none is selected, -1 without such an input.
int32_t input_object_kind(Environment *env);

// The kind byte of a GenStat input's selected spreadsheet into *kind: 0, 11 without a book, -8
// for other inputs.
int32_t input_sheet_kind(Environment *env, int32_t *kind);

// The class name of a Matlab input's member (named in buffer, or the selected one when buffer is
// empty and index -1) written into buffer (at least kMemberNameSize bytes); -8 for other inputs.
int32_t input_object_class(Environment *env, int32_t index, char *buffer);

// The programs written beside fixed-column data when the files close (fixed text with all three
// programs, the extra-program mask), once the data file is complete. 0; failures are fatal.
int32_t write_extra_program_files(Environment *env);

// Test hook: makes format_ops(id) answer *ops (null restores the table's row). Only the test
// programs call it; the library itself never does.
void format_ops_override_for_testing(int id, const FormatOps *ops);

}  // namespace kr
