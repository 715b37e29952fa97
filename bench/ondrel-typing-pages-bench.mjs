// Typing in the simulated Notes through the real `ondrel` while several pages watch the screen:
// the first page clicks into the Notes editor and types key by key (POST /input, as the page
// does); every page (each its own tab of the system's headless Chromium) watches its own drawing
// of the editor, and the time from a key's input to the typed text drawn is taken on each page's
// clock. The figure is, per key, the slowest page; the median and the 90th percentile over the
// keys are printed for each number of pages.
//
//   node bench/ondrel-typing-pages-bench.mjs <ondrel executable> [--pages 1,4] [--keys N]
//
// Nothing of it runs as a test: it measures time.
import { mkdtempSync, rmSync } from 'node:fs';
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

// In a page: the time (its clock) at which the Notes editor's drawing first shows `text`.
const watchFor = (page, text) => page.waitForFunction((t) => {
  const editor = document.querySelector('[role=textbox][aria-label=Note]');
  return editor && editor.textContent.includes(t) ? Date.now() : 0;
}, text, { polling: 'raf', timeout: 60000 });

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
      // One character a key; each key's drawing is known by the last characters typed so far
      // (the text counts up, so they are not drawn before that key).
      let text = '';
      for (let k = 0; text.length < keys + 8; k++) text += ` k${k}`;
      const slowest = [];
      for (let k = 0; k < keys; k++) {
        const shown = text.slice(Math.max(0, k - 7), k + 1).trimStart();
        const drawn = pages.map((p) => watchFor(p, shown));
        const sentAt = Date.now();
        await post(url, { t: 'text', text: text[k] });
        const times = await Promise.all(drawn.map(async (d) => (await (await d).jsonValue()) - sentAt));
        slowest.push(Math.max(...times));
        await sleep(120);
      }
      console.log(JSON.stringify({ pages: count, keys, slowestPageMs: { median: percentile(slowest, 0.5), p90: percentile(slowest, 0.9) } }));
    });
  } finally {
    rmSync(outputFolder, { recursive: true, force: true });
  }
}
