// Exact-match comment merge in Polars: what a user might write instead of
// jex.  Usage: node peer_polars.mjs input scan output
// (nodejs-polars is found through NODE_PATH, where the bench installs it).
//
// The same merge as peer.py: the key is the run of filename characters at
// column 1 (printable but space, "*", "." and "~"), at most 8, lower-cased;
// the first scan line of a key wins; its text from column 34, at most 45
// characters, goes into column 34 of the input line.  Lines are cut at
// their first CR; every output line ends with CR LF.  Polars runs on all
// the cores it sees.
//
// Its CSV reader splits the files into lines on all cores; the text is
// UTF-8 to it: on bytes beyond ASCII the output would differ from
// peer.py's (the bench's files are ASCII).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const pl = require('nodejs-polars');
// str.slice() passes a start given as an expression on unwrapped (this
// version), so the tail after the comment is cut through the inner call.
const { _Expr } = require('nodejs-polars/bin/lazy/expr');
const sliceFrom = (s, start) =>
  _Expr(s._expr.strSlice(start._expr, pl.lit(null)._expr));

if (process.argv.length !== 5) {
  process.stderr.write('usage: node peer_polars.mjs input scan output\n');
  process.exit(2);
}
const [input, scan, output] = process.argv.slice(2);

const lines = (path) => pl.scanCSV(path, {
  sep: '\x01', hasHeader: false, quoteChar: '\x02',
  schema: { line: pl.Utf8 }, rowIndexName: 'n',
}).select(pl.col('n'),
  pl.col('line').str.extract(/^([^\r]*)/, 1).alias('line'))
  .withColumns(pl.col('line')
    .str.extract(/^([\x21-\x29\x2b-\x2d\x2f-\x7d]{1,8})/, 1)
    .str.toLowerCase().alias('k'));

const comments = lines(scan)
  .select(pl.col('k'), pl.col('line').str.slice(33, 45).alias('c'))
  .filter(pl.col('k').isNotNull())
  .unique({ subset: 'k', keep: 'first' });
const c = pl.col('c');
const line = pl.col('line');
await lines(input)
  .join(comments, { on: 'k', how: 'left' })
  .sort('n')
  .select(pl.when(c.isNull()).then(line)
    .otherwise(pl.concatString([line.str.slice(0, 33).str.padEnd(33, ' '), c,
      sliceFrom(line, c.str.lengths().cast(pl.Int64).add(33))], ''))
    .alias('line'))
  .sinkCSV(output, { includeHeader: false, quoteStyle: 'never',
    lineTerminator: '\r\n' }).collect();
