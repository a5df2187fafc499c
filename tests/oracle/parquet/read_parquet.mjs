// Reads one Parquet file with DuckDB, hyparquet and apache-arrow (the footer's ARROW:schema) and
// prints what each saw as one JSON object: column types, row counts, row groups, codecs, every
// cell as text (null for a null) and the Arrow fields with their labels.
import { DuckDBInstance } from '@duckdb/node-api';
import { parquetMetadataAsync, parquetReadObjects } from 'hyparquet';
import { compressors } from 'hyparquet-compressors';
import { MessageReader } from 'apache-arrow';
import fs from 'fs';

const path = process.argv[2];
const out = {};
const db = await DuckDBInstance.create(':memory:', { threads: '1' });
const c = await db.connect();
const q = async (sql) => (await c.runAndReadAll(sql)).getRowObjectsJson();
const file = path.replaceAll("'", "''");
out.duckdb = {
  types: (await q(`DESCRIBE SELECT * FROM read_parquet('${file}')`)).map(r => `${r.column_name}:${r.column_type}`),
  count: Number((await q(`SELECT count(*) AS n FROM read_parquet('${file}')`))[0].n),
  rows: (await c.runAndReadAll(`SELECT * FROM read_parquet('${file}')`)).getRowsJson()
    .map(r => r.map(v => v === null ? null : String(v))),
  row_groups: Number((await q(`SELECT count(DISTINCT row_group_id) AS n FROM parquet_metadata('${file}')`))[0].n),
  schema: (await q(`SELECT * FROM parquet_schema('${file}')`))
    .map(r => `${r.name}:${r.type ?? ''}:${r.converted_type ?? ''}:${r.repetition_type ?? ''}`),
  chunks: (await q(`SELECT * FROM parquet_metadata('${file}') ORDER BY row_group_id, column_id`))
    .map(r => [r.row_group_id, r.column_id, r.data_page_offset, r.total_compressed_size,
               r.total_uncompressed_size, r.num_values].map(Number)),
  codecs: [...new Set((await q(`SELECT compression FROM parquet_metadata('${file}')`)).map(r => r.compression))],
};
const bytes = fs.readFileSync(path);
const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const md = await parquetMetadataAsync(ab);
const text = (v) => v === null || v === undefined ? null
  : v instanceof Date ? v.toISOString()
  : typeof v === 'bigint' ? v.toString() : String(v);
const rows = await parquetReadObjects({ file: ab, compressors });
out.hyparquet = {
  count: Number(md.num_rows),
  columns: md.schema.slice(1).map(e => `${e.name}:${e.type}:${e.converted_type ?? ''}`),
  rows: rows.map(r => Object.values(r).map(text)),
};
const kv = md.key_value_metadata ?? [];
out.keys = kv.map(e => e.key);
const schema = kv.find(e => e.key === 'ARROW:schema');
if (schema) {
  const message = new MessageReader(Buffer.from(schema.value, 'base64')).readMessage();
  out.arrow = message.header().fields.map(f => ({
    name: f.name, type: String(f.type), nullable: f.nullable, label: f.metadata.get('Label') ?? null }));
}
console.log(JSON.stringify(out));
