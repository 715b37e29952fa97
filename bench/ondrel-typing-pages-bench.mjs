// Typing in the simulated Notes through the real `ondrel` while several pages watch the screen:
// the first page clicks into the Notes editor and types key by key (POST /input, as the page
// does); every page (each its own tab of the system's headless Chromium) watches its own drawing
// of the editor, and the time from a key's input to the typed text drawn is taken on each page's
// clock. The figure is, per key, the slowest page; the median and the 90th percentile over the
// keys are printed for each number of pages.
//
// How a page takes the time, without adding to what it measures: an observer installed once in
// each page before the keys (a MutationObserver on the screen) looks, when the screen's drawing
// changes, for the next key's text in the editor; when it is there, one animation frame is
// asked for, and that frame's callback (the frame that draws the change) takes the time by
// Date.now(), the clock the key's time was taken on. The pages poll nothing and the bench reads
// what they saw only after the last key (the keys go 120 ms apart), so an idle page draws no
// frame and the browser's protocol carries nothing while the keys are typed. The keys start once
// the browser and ondrel have settled after the pages opened.
//
//   node bench/ondrel-typing-pages-bench.mjs <ondrel executable> [--pages 1,4] [--keys N]
//
// Nothing of it runs as a test: it measures time.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { finishSetup, notesReady, withOndrel } from '../src/screen/browser-test/support.mjs';

const argv = process.argv.slice(2);
const ondrel = argv[0];
if (!ondrel) {
  console.error('usage: node ondrel-typing-pages-bench.mjs <ondrel> [--pages 1,4] [--keys N]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? argv[at + 1] : fallback;
};
const pageCounts = option('--pages', '1,4').split(',').map(Number);
const keys = Number(option('--keys', 40));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function post(url, message) {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port: target.port, method: 'POST', path: `/input${target.search}`, headers: { 'Content-Type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', resolve);
    });
    req.on('error', reject);
    req.end(JSON.stringify(message));
  });
}

// In a page, once: watches the Notes editor's drawing for the keys' `texts` in turn, and keeps for
// each key the time (Date.now) of the first animation frame after the change that drew it. The
// first two keys' texts (a space, a letter) may be in the note already: each of them is drawn by
// a change of the editor's text of its own; a later key's text is in no note until it is typed.
const watchKeys = (page, texts) => page.evaluate((wanted) => {
  const editor = () => document.querySelector('[role=textbox][aria-label=Note]');
  const seen = [];
  let next = 0;
  let last = editor()?.textContent;
  new MutationObserver(() => {
    const drawn = editor()?.textContent ?? '';
    const found = next;
    while (next < wanted.length && (next >= 2 || drawn !== last) && drawn.includes(wanted[next])) {
      last = drawn;
      next++;
    }
    if (next === found) return;
    requestAnimationFrame(() => {
      const at = Date.now();
      for (let k = found; k < next; k++) seen[k] ??= at;
    });
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  // Resolves with the keys' times once the last has been drawn.
  window.typedKeysDrawn = () => new Promise((resolve) => {
    const check = () => (seen.length === wanted.length ? resolve(seen) : setTimeout(check, 20));
    check();
  });
}, texts);

// The CPU time (ms) so far of this bench's child processes and theirs: ondrel and the browser's.
function childrenCpuMs() {
  const parents = new Map();
  const cpu = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(pid, fields[1]);
      cpu.set(pid, (Number(fields[11]) + Number(fields[12])) * 10);  // clock ticks of 10 ms
    } catch {
      // The process ended while it was read.
    }
  }
  const ours = (pid) => {
    for (let at = parents.get(pid), depth = 0; at && depth < 8; at = parents.get(at), depth++) {
      if (at === String(process.pid)) return true;
    }
    return false;
  };
  return [...cpu].reduce((sum, [pid, ms]) => (ours(pid) ? sum + ms : sum), 0);
}

// Waits until the browser and ondrel have settled (the browser goes on starting pages of its own
// for a few seconds after a new context: they would take the cores from the keys' first frames).
async function settled() {
  for (let tries = 0, before = childrenCpuMs(); tries < 40; tries++) {
    await sleep(500);
    const now = childrenCpuMs();
    if (now - before <= 50) return;
    before = now;
  }
}

const percentile = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

for (const count of pageCounts) {
  const outputFolder = mkdtempSync(join(tmpdir(), 'ondrel-typing-bench-'));
  try {
    await withOndrel({ ondrel, outputFolder }, async ({ page, url }) => {
      await finishSetup(page);
      const { editor } = await notesReady(page);
      const pages = [page];
      for (let i = 1; i < count; i++) {
        const other = await page.context().browser().newPage({ viewport: { width: 1440, height: 900 } });
        await other.goto(url);
        await notesReady(other);
        pages.push(other);
      }
      await editor.click();
      await sleep(1000);
      await settled();
      // One character a key; each key's drawing is known by the last characters typed so far
      // (the text counts up, so they are not drawn before that key).
      let text = '';
      for (let k = 0; text.length < keys + 8; k++) text += ` k${k}`;
      const shown = Array.from({ length: keys }, (_, k) => text.slice(Math.max(0, k - 7), k + 1).trimStart());
      await Promise.all(pages.map((p) => watchKeys(p, shown)));
      const sentAt = [];
      for (let k = 0; k < keys; k++) {
        sentAt.push(Date.now());
        await post(url, { t: 'text', text: text[k] });
        await sleep(120);
      }
      const drawnAt = await Promise.all(pages.map((p) => p.evaluate(() => window.typedKeysDrawn())));
      const slowest = sentAt.map((at, k) => Math.max(...drawnAt.map((times) => times[k])) - at);
      console.log(JSON.stringify({ pages: count, keys, slowestPageMs: { median: percentile(slowest, 0.5), p90: percentile(slowest, 0.9) } }));
    });
  } finally {
    rmSync(outputFolder, { recursive: true, force: true });
  }
}
