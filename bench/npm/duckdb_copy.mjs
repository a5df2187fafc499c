// Converts a CSV file to CSV with DuckDB at its default thread count: the peer figure the text
// benchmark compares with.  node duckdb_copy.mjs IN.csv OUT.csv
import { DuckDBInstance } from '@duckdb/node-api';

const quote = (s) => `'${s.replaceAll("'", "''")}'`;
const [input, output] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
await c.run(`COPY (SELECT * FROM read_csv(${quote(input)})) TO ${quote(output)} (FORMAT csv)`);
