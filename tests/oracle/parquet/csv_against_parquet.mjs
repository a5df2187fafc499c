// DuckDB's own reading of a CSV file (its sniffer; a timestamp format may be named) beside its
// reading of the Parquet file made from it, printed as JSON: each column's name and type class
// (every integer and floating type is "number") in both readings, and the count of rows each
// reading holds that the other lacks, cell for cell in DuckDB's types.
import { DuckDBInstance } from '@duckdb/node-api';

const [csv, parquet, timestampformat] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:', { threads: '1' });
const c = await db.connect();
const q = async (sql) => (await c.runAndReadAll(sql)).getRowObjectsJson();
const quote = (s) => `'${s.replaceAll("'", "''")}'`;
const fromCsv = `read_csv(${quote(csv)}${timestampformat ? `, timestampformat=${quote(timestampformat)}` : ''})`;
const fromParquet = `read_parquet(${quote(parquet)})`;
const kind = (t) => /^(TINYINT|SMALLINT|INTEGER|BIGINT|HUGEINT|U?(TINY|SMALL|BIG)?INT|FLOAT|DOUBLE|DECIMAL.*)$/.test(t)
  ? 'number' : t.startsWith('TIMESTAMP') ? 'TIMESTAMP' : t;
const types = async (from) => (await q(`DESCRIBE SELECT * FROM ${from}`)).map(r => `${r.column_name}:${kind(r.column_type)}`);
const missing = async (a, b) => Number((await q(`SELECT count(*) AS n FROM (SELECT * FROM ${a} EXCEPT ALL SELECT * FROM ${b})`))[0].n);
console.log(JSON.stringify({
  csv: await types(fromCsv),
  parquet: await types(fromParquet),
  only_csv: await missing(fromCsv, fromParquet),
  only_parquet: await missing(fromParquet, fromCsv),
}));
