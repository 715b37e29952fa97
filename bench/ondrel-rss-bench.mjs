// The resident memory of the real `ondrel` after its start, without a page and with one: the
// program is started on a throw-away home (and the first-run setup walked through on the page
// for the second figure), left alone until its memory settles, and its VmRSS read from /proc.
//
//   node bench/ondrel-rss-bench.mjs <ondrel executable> [--settle MS]
//
// Prints one JSON line per figure. A wrapper executable may stand for ondrel (a heap profiler's
// start-up, say); the figure is then that of the wrapper's process tree's ondrel.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { finishSetup, notesReady, withOndrel } from '../src/screen/browser-test/support.mjs';

const argv = process.argv.slice(2);
const ondrel = argv[0];
if (!ondrel) {
  console.error('usage: node ondrel-rss-bench.mjs <ondrel> [--settle MS]');
  process.exit(2);
}
const at = argv.indexOf('--settle');
const settle = at >= 0 ? Number(argv[at + 1]) : 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The ondrel process at or under `pid` (a wrapper's child), and its resident kilobytes.
function ondrelPid(pid) {
  const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  if (comm.startsWith('ondrel')) return pid;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    for (const child of children) {
      const found = ondrelPid(Number(child));
      if (found) return found;
    }
  }
  return 0;
}
const rssKB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
// Where the resident memory lies: megabytes by mapping (files by name, anonymous memory as one).
function rssByMapping(pid) {
  const sums = {};
  let name = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) { name = head[1] || '[anonymous]'; continue; }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss) sums[name] = (sums[name] ?? 0) + Number(rss[1]);
  }
  return Object.fromEntries(Object.entries(sums).sort((a, b) => b[1] - a[1]).slice(0, 8)
    .map(([k, v]) => [k.split('/').pop(), +(v / 1024).toFixed(1)]));
}

// Without a page: started, its address printed, left alone.
{
  const home = mkdtempSync(join(tmpdir(), 'ondrel-rss-'));
  const child = spawn(ondrel, ['--screen-port', '0'], { env: { ...process.env, ONDREL_HOME: home }, stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve) => createInterface({ input: child.stdout }).on('line', (line) => { if (line.startsWith('Open ')) resolve(); }));
  await sleep(settle);
  const pid = ondrelPid(child.pid);
  console.log(JSON.stringify({ page: false, rssMB: +(rssKB(pid) / 1024).toFixed(1), byMapping: rssByMapping(pid) }));
  child.kill('SIGTERM');
  await new Promise((resolve) => child.on('exit', resolve));
  rmSync(home, { recursive: true, force: true });
}

// With a page: the setup walked through, Notes drawn, then left alone.
{
  const outputFolder = mkdtempSync(join(tmpdir(), 'ondrel-rss-'));
  await withOndrel({ ondrel, outputFolder }, async ({ page, child }) => {
    await finishSetup(page);
    await notesReady(page);
    await sleep(settle);
    const pid = ondrelPid(child.pid);
    console.log(JSON.stringify({ page: true, rssMB: +(rssKB(pid) / 1024).toFixed(1), byMapping: rssByMapping(pid) }));
  });
  rmSync(outputFolder, { recursive: true, force: true });
}
