// Reading Minitab worksheets of versions 14 to 18: the compressed object store expanded into an
// in-memory compound file, one object stream per column, and the row decoder. The object reader,
// the expansion and the row decoder also serve Minitab projects.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;
struct FileObject;
struct MinitabInputState;
struct Variable;

// Module codes of the damage this reader finds beyond the fixed table of its format.
constexpr int32_t kMtwColumnCountPastObjects = -197;  // more columns than object streams
constexpr int32_t kMtwDataPastStream = -198;         // announced data larger than its stream
constexpr int32_t kMtwEntryDamaged = -199;           // a row's entry outside the column data

// The dictionary for versions 14 to 18 (stream kind 1..5 for the versions 14..18); the input
// file object is the chosen worksheet stream. 0, or -1 after the module's message was composed
// and the state released.
int32_t mtw_read_worksheet_data(Environment *env, int32_t kind);

// Expands the stream "Data" of the storage "Compressed" of the compound file behind parent into
// a malloc block (*image, *size). 0 or a module code. ceiling bounds the expanded size.
int32_t mtw_expand_compressed_store(Environment *env, FileObject *parent, void **image, uint64_t *size,
                                    uint64_t ceiling);
// The ceiling of an expanded store of a compressed stream of the given size.
uint64_t mtw_expansion_ceiling(uint64_t compressed_size);
// Tests and fuzzing lower the ceiling (0 restores the default).
void mtw_set_expansion_ceiling_for_testing(uint64_t ceiling);

// Reads one column object (column index from 0) into its variable and the state's raw column of
// that index. 0 or a module code.
int32_t mtw_read_column_object(Environment *env, Variable *v, int32_t index, FileObject *object);

// The row decoder: 0 a record, -1 no more rows, -161 no state. Damage ends the transfer with a
// fatal read error that names the file, the variable and the row.
int32_t mtw_read_record_compound(Environment *env);

}  // namespace kr
