// Writes a small table as an Arrow IPC file ("ARROW1", Feather version 2) and as an IPC stream
// with apache-arrow: node write_arrow.mjs FILE STREAM.
import { tableFromArrays, tableToIPC } from 'apache-arrow';
import fs from 'fs';

const table = tableFromArrays({ x: Float64Array.from([1.5, 2.5]), n: Int32Array.from([1, 2]) });
fs.writeFileSync(process.argv[2], tableToIPC(table, 'file'));
fs.writeFileSync(process.argv[3], tableToIPC(table, 'stream'));
