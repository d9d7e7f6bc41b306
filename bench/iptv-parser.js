#!/usr/bin/env node
// Times iptv-playlist-parser on a playlist file and prints one JSON object, the same shape
// as parsebench's. A run is read + decode + parse, the same work the C++ background entry
// does, so the two times compare directly; the read part is reported on its own as well.
//
//   node iptv-parser.js [--runs N] [--max-seconds S] FILE
'use strict';

const fs = require('fs');
const parser = require('iptv-playlist-parser');

const MAX_RUNS = 100;
const MAX_SECONDS = 600;

function usage() {
  process.stderr.write('usage: node iptv-parser.js [--runs N] [--max-seconds S] FILE\n');
  process.exit(2);
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

let runs = 3;
let maxSeconds = 120;
let file;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--runs' && i + 1 < args.length) runs = Number(args[++i]);
  else if (args[i] === '--max-seconds' && i + 1 < args.length) maxSeconds = Number(args[++i]);
  else if (!args[i].startsWith('-') && file === undefined) file = args[i];
  else usage();
}
if (!file || !Number.isInteger(runs) || runs < 1 || runs > MAX_RUNS || !(maxSeconds > 0 && maxSeconds <= MAX_SECONDS))
  usage();

const ms = (from, to) => Number(to - from) / 1e6;
const totals = [];
const reads = [];
let items = 0;
const start = process.hrtime.bigint();
for (let run = 0; run < runs; run++) {
  const t0 = process.hrtime.bigint();
  let text = fs.readFileSync(file, 'utf8');
  const t1 = process.hrtime.bigint();
  let playlist = parser.parse(text);
  const t2 = process.hrtime.bigint();
  items = playlist.items.length;
  // Drop both before the next run so the runs do not pile up in the heap.
  text = undefined;
  playlist = undefined;
  totals.push(ms(t0, t2));
  reads.push(ms(t0, t1));
  if (ms(start, process.hrtime.bigint()) > maxSeconds * 1000) break;
}

const round = (x) => Math.round(x * 100) / 100;
process.stdout.write(JSON.stringify({
  tool: 'iptv-playlist-parser',
  version: require('iptv-playlist-parser/package.json').version,
  node: process.version,
  file,
  fileBytes: fs.statSync(file).size,
  runs: totals.length,
  medianMs: round(median(totals)),
  minMs: round(Math.min(...totals)),
  maxMs: round(Math.max(...totals)),
  readMedianMs: round(median(reads)),
  entries: items,
  peakRssBytes: process.resourceUsage().maxRSS * 1024,
}) + '\n');
