// Compares a CSV table (korrapin's output, or pspp-convert's of the .sav korrapin wrote) with
// jsonstat-toolkit's unfolding of the same JSON-stat document:
//   node compare.cjs cube.json table.csv
// Columns are matched by the dictionary's order: each dimension in `id` order, the categories of
// a metric dimension in position order in its place, else a last column "value". Numbers are
// compared as numbers; an empty or "." cell is a missing value.
const fs = require('fs');
let JSONstat = require('jsonstat-toolkit');
JSONstat = JSONstat.default || JSONstat;

function parseCsv(text) {
  const rows = [];
  let row = [], cell = '', quoted = false, i = 0;
  for (; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; ++i; }
      else if (c === '"') quoted = false;
      else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(cell); cell = ''; }
    else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') ++i;
      row.push(cell); rows.push(row); row = []; cell = '';
    } else cell += c;
  }
  if (cell !== '' || row.length) { row.push(cell); rows.push(row); }
  return rows;
}

const [docPath, csvPath] = process.argv.slice(2);
const doc = JSON.parse(fs.readFileSync(docPath, 'utf8'));
const j = JSONstat(doc);
const ds = doc.class ? j.Dataset(0) : j.Dataset(j.length - 1);
const metric = ds.role && ds.role.metric && ds.role.metric.length ? ds.role.metric[0] : null;
const options = { type: 'arrobj' };
if (metric) options.by = metric;
const expected = ds.Transform(options);

// The toolkit's key of each of our columns, and whether it holds a value.
const columns = [];
for (const id of ds.id) {
  if (id === metric) {
    const d = ds.Dimension(id);
    for (let k = 0; k < d.length; ++k) columns.push({ key: d.Category(k).label, value: true });
  } else columns.push({ key: id, value: false });
}
if (!metric) columns.push({ key: 'value', value: true });

const table = parseCsv(fs.readFileSync(csvPath, 'utf8')).slice(1);
const problems = [];
if (table.length !== expected.length) problems.push(`rows: ${table.length}, expected ${expected.length}`);
const missing = (s) => s === undefined || s.trim() === '' || s.trim() === '.';
for (let r = 0; r < Math.min(table.length, expected.length); ++r) {
  columns.forEach((c, k) => {
    const want = expected[r][c.key];
    const got = table[r][k];
    let same;
    if (!c.value) same = got === String(want);
    else if (want === null || want === undefined || want === '') same = missing(got);
    else if (typeof want === 'number') same = !missing(got) && Math.abs(Number(got) - want) <= 1e-9 * Math.max(1, Math.abs(want));
    else same = got === String(want);
    if (!same) problems.push(`row ${r + 1} column ${k + 1}: ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
  });
}
if (problems.length) {
  console.log(problems.slice(0, 10).join('\n'));
  process.exit(1);
}
