// The resident memory of the real `ondrel` after its start, without a page and with one: the
// program is started on a throw-away home (and the first-run setup walked through on the page
// for the second figure), left alone until its memory settles, and its VmRSS read from /proc.
// With --turns N, then one chat of N turns through the page (each question typed in through the
// page's input wire, each answer a loopback model's `--answer-bytes` of Markdown prose, the next
// question sent once the answer is drawn): the memory every 20 turns, and what it grew by a turn
// after the first 20.
//
//   node bench/ondrel-rss-bench.mjs <ondrel executable> [--settle MS] [--turns N] [--answer-bytes B]
//
// Prints one JSON line per figure. A wrapper executable may stand for ondrel (a heap profiler's
// start-up, say); the figure is then that of the wrapper's process tree's ondrel.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { createServer, request as httpRequest } from 'node:http';
import {
  composerReady, finishSetup, loopbackModelPreferences, notesReady, turnEnded, withOndrel,
} from '../src/screen/browser-test/support.mjs';

const argv = process.argv.slice(2);
const ondrel = argv[0];
if (!ondrel) {
  console.error('usage: node ondrel-rss-bench.mjs <ondrel> [--settle MS]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? Number(argv[at + 1]) : fallback;
};
const settle = option('--settle', 5000);
const turns = option('--turns', 0);
const answerBytes = option('--answer-bytes', 600);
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

// A loopback OpenAI-compatible model that answers each question at once with `answerBytes` of
// prose ending in the question's own marker; titles get a word.
function startModel() {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const marker = /TURN\d+X/g;
      const asked = body.includes('Generate the chat title') ? null : [...body.matchAll(marker)].at(-1)?.[0];
      let text = 'Greeting';
      if (asked) {
        text = '';
        for (let i = 0; text.length < answerBytes; i++) text += `The **answer** goes on with word${i % 37} and more${i % 11}. `;
        text += `\n\nEnd of ${asked.replace('TURN', 'ANSWER')}.`;
      }
      res.end(chunk({ role: 'assistant', content: text }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    modelID: 'custom-openai:loopback:echo',
    baseURL: `http://127.0.0.1:${server.address().port}/v1`,
    close: () => server.close(),
  })));
}

function post(url, path, message) {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port: target.port, method: 'POST', path: `${path}${target.search}`, headers: { 'Content-Type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(JSON.stringify(message));
  });
}

// One chat of `turns` turns through the page.
if (turns > 0) {
  const model = await startModel();
  const outputFolder = mkdtempSync(join(tmpdir(), 'ondrel-rss-'));
  try {
    await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page, url, child }) => {
      const { assistant } = await composerReady(page);
      const pid = ondrelPid(child.pid);
      const figures = [];
      for (let turn = 1; turn <= turns; turn++) {
        await post(url, '/input', { t: 'text', text: `Question TURN${turn}X` });
        await post(url, '/input', { t: 'key', code: 'Enter', key: 'Enter', m: 0 });
        await page.waitForFunction((text) => document.body.textContent.includes(text), `ANSWER${turn}X`, { polling: 50, timeout: 60000 });
        await turnEnded(assistant);
        if (turn % 20 === 0 || turn === turns) {
          await sleep(500);
          const rss = rssKB(pid);
          figures.push([turn, rss]);
          // What the page holds then: its elements, and the distinct images they load.
          const shown = await page.evaluate(() => ({
            elements: document.querySelectorAll('[data-id]').length,
            images: new Set([...document.querySelectorAll('img')].map((img) => img.src)).size,
          }));
          console.log(JSON.stringify({ chat: true, turn, rssMB: +(rss / 1024).toFixed(1), ...shown }));
        }
      }
      const from = figures.find(([turn]) => turn >= 20) ?? figures[0];
      const [lastTurn, lastRSS] = figures.at(-1);
      const perTurn = lastTurn > from[0] ? (lastRSS - from[1]) / (lastTurn - from[0]) : 0;
      console.log(JSON.stringify({ chat: true, turns, answerBytes, kbPerTurnAfter20: +perTurn.toFixed(1), byMapping: rssByMapping(pid) }));
    });
  } finally {
    model.close();
    rmSync(outputFolder, { recursive: true, force: true });
  }
}
