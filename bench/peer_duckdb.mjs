// Exact-match comment merge in DuckDB: what a user might write instead of
// jex.  Usage: node peer_duckdb.mjs input scan output
// (@duckdb/node-api is found through NODE_PATH, where the bench installs it).
//
// The same merge as peer.py: the key is the run of filename characters at
// column 1 (printable but space, "*", "." and "~"), at most 8, lower-cased;
// the first scan line of a key wins; its text from column 34, at most 45
// characters, goes into column 34 of the input line.  Lines are cut at
// their first CR; every output line ends with CR LF.  DuckDB runs on all
// the cores it sees.
//
// Its CSV reader splits the files into lines on all cores, but where a
// file mixes LF and CR LF line ends or holds a lone CR it cuts the lines
// otherwise, and the text is UTF-8 to it: on such files, or bytes beyond
// ASCII, the output would differ from peer.py's (the bench's files are
// ASCII, with CR LF throughout).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { DuckDBInstance } = require('@duckdb/node-api');

if (process.argv.length !== 5) {
  process.stderr.write('usage: node peer_duckdb.mjs input scan output\n');
  process.exit(2);
}
const [input, scan, output] = process.argv.slice(2);
const quote = (s) => "'" + s.replaceAll("'", "''") + "'";

// A table keeps the lines in file order: its rowid numbers them.
const lines = (path) => `
  SELECT split_part(line, chr(13), 1) AS line
  FROM read_csv(${quote(path)}, columns = {'line': 'VARCHAR'},
                delim = E'\\x01', quote = '', escape = '', header = false,
                auto_detect = false, strict_mode = false)`;
const key = `lower(regexp_extract(line, '^[\\x21-\\x29\\x2b-\\x2d\\x2f-\\x7d]{1,8}'))`;

const db = await DuckDBInstance.create(':memory:');
const connection = await db.connect();
await connection.run(`CREATE TABLE scan AS ${lines(scan)}`);
await connection.run(`CREATE TABLE inp AS ${lines(input)}`);
await connection.run(`
COPY (
  WITH comments AS (SELECT ${key} AS k, arg_min(substr(line, 34, 45), rowid) AS c
                    FROM scan GROUP BY ALL),
       i AS (SELECT line, ${key} AS k, rowid AS n FROM inp)
  SELECT CASE WHEN comments.c IS NULL THEN i.line
              ELSE rpad(left(i.line, 33), 33, ' ') || comments.c
                   || substr(i.line, 34 + length(comments.c)) END
  FROM i LEFT JOIN comments ON i.k = comments.k AND i.k <> ''
  ORDER BY i.n
) TO ${quote(output)} (FORMAT csv, HEADER false, QUOTE '', NEW_LINE '\\r\\n')`);
