// A streamed answer through the real `ondrel`, with the page open and without: the program is
// started on a throw-away home with a loopback OpenAI-compatible model that streams its answer a
// delta at a time at a given pace, the page (the system's headless Chromium) walks the setup and
// opens the assistant over Notes, and each question goes in through the page's own input wire
// (POST /input). Figures:
//   - main-thread time per delta: the CPU time of ondrel's main thread while the answer streams,
//     less what the same time costs idle, over the number of deltas (30 ms pace);
//   - end to text: from the model's last delta to its text drawn on the page (the page's own
//     clock) and to its text in an update pushed on the event stream (a second reader), for a
//     fast stream (5 ms pace), each round a new question in the same chat, with the CPU time that
//     other programs took meanwhile on the cores the bench runs on (to 50 ms after the text is
//     drawn, in 10 ms ticks), and its share of those cores' time: on a shared machine those
//     cores are not the bench's own;
//   - Chromium's CPU time for that fast stream: all of its processes, from the question to the
//     final text drawn (what the page's drawing costs the machine while an answer streams).
// With a page, the Chromium page stays open throughout; without, it is closed before the stream
// and only the input wire is used (the scene is then not read at all).
//
// With --long BYTES, a long answer instead (the rich answer's sections), all of it in one delta,
// or with --long-delta BYTES in deltas of that many bytes at the fast pace; each round a new
// question in the same chat, the page open. Figures: from the first delta to the answer's first
// section drawn on the page (its text arrived, and the frame after it drawn: the page's own
// clock); ondrel's main-thread CPU time and Chromium's (all of its processes) from the question
// until then; and from the last delta to the page's last change once it has been quiet for 2 s,
// with Chromium's CPU time to then.
//
//   node bench/ondrel-stream-bench.mjs <ondrel executable> [--rounds N] [--deltas N]
//        [--pace MS] [--fast-pace MS] [--fast-deltas N] [--no-page-too]
//        [--long BYTES [--long-delta BYTES]]
//
// Numbers go to standard output as one JSON line per measurement, then a summary. Nothing of it
// runs as a test: it measures time.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  composerReady, loopbackModelPreferences, withOndrel,
} from '../src/screen/browser-test/support.mjs';

const argv = process.argv.slice(2);
const ondrel = argv[0];
if (!ondrel) {
  console.error('usage: node ondrel-stream-bench.mjs <ondrel> [--rounds N] [--deltas N] [--pace MS] [--fast-pace MS] [--fast-deltas N] [--no-page-too]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? Number(argv[at + 1]) : fallback;
};
const rounds = option('--rounds', argv.includes('--plain') ? 9 : 3);
const pace = option('--pace', 30);
const fastPace = option('--fast-pace', 5);
const fastDeltas = option('--fast-deltas', 600);
const withoutPageToo = argv.includes('--no-page-too');
const longBytes = option('--long', 0);
const longDelta = option('--long-delta', 0);
// The plain answer (2.8 KB of prose in 200 deltas) instead of the rich one (20 KB in 1,000).
const plain = argv.includes('--plain');
const deltas = option('--deltas', plain ? 200 : 1000);

// The plain answer: Markdown paragraphs, a list and bold words, cut into `deltas` pieces of a few
// characters, the last piece a marker the page can be watched for.
function plainAnswerPieces(n, marker) {
  const words = [];
  for (let i = 0; words.length < n * 2; i++) {
    if (i % 60 === 59) words.push('\n\n');
    else if (i % 97 === 40) words.push('\n\n- a **listed** point');
    else words.push(`word${i % 37}`);
  }
  const pieces = [];
  for (let i = 0; i < n - 1; i++) pieces.push(`${words[2 * i]} ${words[2 * i + 1]} `);
  pieces.push(` ${marker}.`);
  return pieces;
}

// The rich answer: about 20 bytes a delta of Markdown as models write it, sections of headings,
// emphasis, links, inline and display math, lists, tables and code, cut into `n` pieces, the
// last piece a marker the page can be watched for.
function richAnswerText(bytes) {
  const sections = [];
  for (let i = 0; sections.join('').length < bytes; i++) {
    sections.push(
      `## Section ${i + 1}: the *${['first', 'next', 'other'][i % 3]}* step\n\n` +
      `The **mean** of the ${i + 2} samples is $\\bar{x} = \\frac{1}{n}\\sum_{k=1}^{n} x_k$, and its ` +
      `error falls as $\\sigma / \\sqrt{n}$; see [the notes](https://example.com/notes/${i}) for ` +
      `the _derivation_ and \`code\` that checks it.\n\n` +
      `- a **listed** point about $x^${i % 5 + 2}$\n- a second point with a [link](https://example.com/${i})\n` +
      `  - a nested point, *emphasised*\n\n` +
      `1. first, measure\n2. then, compare with $e^{i\\pi} + 1 = 0$\n\n` +
      `| Case | Value | Note |\n|------|------:|------|\n| a${i} | ${i * 3}.5 | **kept** |\n` +
      `| b${i} | ${i * 7}.25 | $\\alpha_${i % 9}$ |\n\n` +
      '```python\n' + `def step_${i}(x):\n    return sum(v * v for v in x) / len(x)\n` + '```\n\n' +
      `$$\n\\int_0^1 x^${i % 4 + 1} \\, dx = \\frac{1}{${i % 4 + 2}}\n$$\n\n`);
  }
  return sections.join('');
}
function richAnswerPieces(n, marker) {
  const text = richAnswerText(n * 20);
  const pieces = [];
  const size = Math.ceil(text.length / (n - 1));
  for (let at = 0; pieces.length < n - 1; at += size) pieces.push(text.slice(at, at + size));
  pieces.push(`\n\n${marker}.`);
  return pieces;
}
const answerPieces = plain ? plainAnswerPieces : richAnswerPieces;

// A loopback model that streams `plan.pieces` a delta each `plan.pace` ms; titles get a word.
function startPacedModel() {
  const state = { plan: null, lastDeltaAt: 0, streaming: null };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (body.includes('Generate the chat title') || !state.plan) {
        res.end(chunk({ role: 'assistant', content: 'Greeting' }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
        return;
      }
      const { pieces, pace: ms, done, mark } = state.plan;
      state.plan = null;
      let i = 0;
      const startedAt = performance.now();
      const next = () => {
        mark?.(i);
        res.write(chunk(i === 0 ? { role: 'assistant', content: pieces[0] } : { content: pieces[i] }, null));
        i++;
        if (i === pieces.length) {
          state.lastDeltaAt = Date.now();
          res.end(chunk({}, 'stop') + 'data: [DONE]\n\n');
          done({ startedAt, endedAt: performance.now() });
          return;
        }
        // Paced from the start, so that a late timer does not stretch the whole stream.
        setTimeout(next, Math.max(0, startedAt + i * ms - performance.now()));
      };
      next();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    state.modelID = 'custom-openai:loopback:echo';
    state.baseURL = `http://127.0.0.1:${server.address().port}/v1`;
    state.close = () => server.close();
    resolve(state);
  }));
}

// CPU time (ns) of one thread of a process, from the scheduler's own count.
const threadTime = (pid, tid) => Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU time (ms) that the cores this bench may run on spent on other programs' work: the kernel's
// busy time of those cores less the time of this bench and the processes it started. The cores
// a bench is pinned to are not its own on a shared machine, and a round slowed by someone else's
// compiler on them shows it here.
const ourCores = (() => {
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1];
  return new Set(list.split(',').flatMap((range) => {
    const [from, to = from] = range.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  }));
})();
const tickMs = 10;  // USER_HZ
const statFields = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
};
// This process and every process under it (a walk of /proc: done before a measurement, not in it).
function ourProcesses() {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try { parents.set(Number(entry), Number(statFields(entry)[1])); } catch { /* gone */ }
  }
  return [...parents.keys()].filter((pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 32; p = parents.get(p) ?? 0, hops++) {
      if (p === process.pid) return true;
    }
    return false;
  });
}
// CPU time (ms) that `pids` have used so far (those that ended count no more).
function cpuOf(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = statFields(pid);
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* ended */ }
  }
  return ticks * tickMs;
}
function cpuOfOthers(ours) {
  let busy = 0;
  for (const line of readFileSync('/proc/stat', 'utf8').split('\n')) {
    const m = /^cpu(\d+) (.*)$/.exec(line);
    if (!m || !ourCores.has(Number(m[1]))) continue;
    const [user, nice, system, , , irq, softirq, steal] = m[2].split(' ').map(Number);
    busy += user + nice + system + irq + softirq + steal;
  }
  let own = 0;
  for (const pid of ours) {
    try {
      const fields = statFields(pid);
      own += Number(fields[11]) + Number(fields[12]);
    } catch { /* ended */ }
  }
  return (busy - own) * tickMs;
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

// A second reader of the event stream: resolves `waitFor(text)` with the time an update carrying
// `text` arrived.
function eventReader(url) {
  const target = new URL(url);
  const waits = [];
  let buffer = '';
  const req = httpRequest({ host: '127.0.0.1', port: target.port, path: `/events${target.search}` }, (res) => {
    res.setEncoding('utf8');
    res.on('data', (data) => {
      buffer += data;
      const at = Date.now();
      for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        for (const w of waits) if (!w.at && frame.includes(w.text)) { w.at = at; w.resolve(at); }
      }
    });
  });
  req.end();
  return {
    waitFor: (text) => new Promise((resolve) => waits.push({ text, resolve })),
    close: () => req.destroy(),
  };
}

async function ask(url, model, question, pieces, ms, mark) {
  const streamed = new Promise((done) => { model.plan = { pieces, pace: ms, done, mark }; });
  await post(url, '/input', { t: 'text', text: question });
  await post(url, '/input', { t: 'key', code: 'Enter', key: 'Enter', m: 0 });
  return streamed;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function session(withPage) {
  const model = await startPacedModel();
  const outputFolder = mkdtempSync(join(tmpdir(), 'ondrel-stream-bench-'));
  const results = { perDelta: [], firstFifth: [], lastFifth: [], toPage: [], toStream: [], others: [], chromium: [] };
  try {
    await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page, url, child }) => {
      await composerReady(page);
      const pid = child.pid;
      if (!withPage) await page.goto('about:blank');
      const reader = withPage ? eventReader(url) : null;
      // A first answer, not measured: the chat, its title and the caches are made.
      await ask(url, model, 'Warm up question', answerPieces(20, 'WARMUPEND'), pace);
      await sleep(1500);
      for (let round = 0; round < rounds; round++) {
        // Main-thread time per delta at the steady pace.
        const idleFrom = threadTime(pid, pid);
        const idleStart = performance.now();
        await sleep(1000);
        const idleRate = (threadTime(pid, pid) - idleFrom) / (performance.now() - idleStart);
        const before = threadTime(pid, pid);
        // The main thread's time at the answer's fifths (as each delta goes out): the cost of a
        // delta at its start and at its end, where the answer is long.
        const fifth = Math.floor(deltas / 5);
        const marks = new Map();
        const tenth = deltas / 10;
        const tenths = Array.from({ length: 11 }, (_, k) => Math.min(deltas - 1, Math.round(k * tenth)));
        const mark = (i) => {
          if (i === 0 || i === fifth || i === deltas - fifth || i === deltas - 1 || tenths.includes(i)) marks.set(i, [threadTime(pid, pid), performance.now()]);
        };
        const { startedAt, endedAt } = await ask(url, model, `Steady question ${round}`, answerPieces(deltas, `STEADYEND${round}`), pace, mark);
        await sleep(300);
        const spent = threadTime(pid, pid) - before - idleRate * (performance.now() - startedAt + 300);
        const perDelta = spent / deltas / 1e6;
        const between = (from, to) => {
          const [cpuFrom, atFrom] = marks.get(from), [cpuTo, atTo] = marks.get(to);
          return (cpuTo - cpuFrom - idleRate * (atTo - atFrom)) / (to - from) / 1e6;
        };
        const firstFifth = between(0, fifth), lastFifth = between(deltas - fifth, deltas - 1);
        // The cost a delta over each tenth of the answer, and what its end costs after the last
        // delta (the finished form replacing the streaming one), in ms.
        const byTenth = tenths.slice(1).map((to, k) => +between(tenths[k], to).toFixed(3));
        const [lastCpu, lastAt] = marks.get(deltas - 1);
        const endMs = (threadTime(pid, pid) - lastCpu - idleRate * (performance.now() - lastAt)) / 1e6;
        results.perDelta.push(perDelta);
        results.firstFifth.push(firstFifth);
        results.lastFifth.push(lastFifth);
        console.log(JSON.stringify({ withPage, round, pace, deltas, mainThreadMsPerDelta: +perDelta.toFixed(3), firstFifthMsPerDelta: +firstFifth.toFixed(3), lastFifthMsPerDelta: +lastFifth.toFixed(3), tenthsMsPerDelta: byTenth, afterLastDeltaMs: +endMs.toFixed(1), streamMs: Math.round(endedAt - startedAt) }));
        await sleep(1000);
        if (!withPage) continue;
        // A fast stream: from its last delta to the final text drawn and pushed.
        const marker = `FASTEND${round}X`;
        const drawn = page.waitForFunction((text) => {
          if (!window.__benchWatch) {
            window.__benchWatch = {};
            new MutationObserver(() => {
              for (const t of Object.keys(window.__benchWatch)) {
                if (!window.__benchWatch[t] && document.body.textContent.includes(t)) window.__benchWatch[t] = Date.now();
              }
            }).observe(document.body, { subtree: true, childList: true, characterData: true });
          }
          if (!(text in window.__benchWatch)) window.__benchWatch[text] = 0;
          return window.__benchWatch[text];
        }, marker, { polling: 50, timeout: 120000 });
        const pushed = reader.waitFor(marker);
        const ours = ourProcesses();
        const browserProcesses = ours.filter((p) => p !== pid && p !== process.pid);
        const chromiumBefore = cpuOf(browserProcesses);
        // `ask` returns as the last delta goes out: from there to the text drawn and pushed.
        await ask(url, model, `Fast question ${round}`, answerPieces(fastDeltas, marker), fastPace);
        const othersBefore = cpuOfOthers(ours);
        const tailFrom = performance.now();
        const drawnAt = await (await drawn).jsonValue();
        const chromiumMs = cpuOf(browserProcesses) - chromiumBefore;
        const pushedAt = await pushed;
        const others = cpuOfOthers(ours) - othersBefore;
        const share = others / ((performance.now() - tailFrom) * ourCores.size);
        results.toPage.push(drawnAt - model.lastDeltaAt);
        results.toStream.push(pushedAt - model.lastDeltaAt);
        results.others.push(share);
        results.chromium.push(chromiumMs);
        console.log(JSON.stringify({ withPage, round, pace: fastPace, endToPageMs: drawnAt - model.lastDeltaAt, endToPushMs: pushedAt - model.lastDeltaAt, othersOnOurCoresMs: others, othersShareOfOurCores: +share.toFixed(2), chromiumCpuMs: chromiumMs }));
        await sleep(1000);
      }
      reader?.close();
    });
  } finally {
    model.close();
    rmSync(outputFolder, { recursive: true, force: true });
  }
  return results;
}

// A long answer through the page (see --long above).
async function longSession() {
  const model = await startPacedModel();
  const outputFolder = mkdtempSync(join(tmpdir(), 'ondrel-stream-bench-'));
  const results = { firstSection: [], ondrelCpu: [], chromiumToFirst: [], settled: [], chromiumToSettled: [] };
  try {
    await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page, url, child }) => {
      await composerReady(page);
      const pid = child.pid;
      await ask(url, model, 'Warm up question', answerPieces(20, 'WARMUPEND'), pace);
      await sleep(1500);
      // The page's clock at the frame after each watched text arrived, and after its last change.
      await page.evaluate(() => {
        const w = window.__longWatch = { texts: {}, lastChange: Date.now() };
        new MutationObserver(() => {
          requestAnimationFrame(() => { w.lastChange = Date.now(); });
          for (const t of Object.keys(w.texts)) {
            if (w.texts[t] || !document.body.textContent.includes(t)) continue;
            w.texts[t] = -1;
            requestAnimationFrame(() => requestAnimationFrame(() => { w.texts[t] = Date.now(); }));
          }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const body = richAnswerText(longBytes);
      for (let round = 0; round < rounds; round++) {
        const marker = `The first point of long round ${round}.`;
        const text = `## Long round ${round}\n\n${marker}\n\n${body}\n\nLONGEND${round}.`;
        const size = longDelta || text.length;
        const pieces = [];
        for (let at = 0; at < text.length; at += size) pieces.push(text.slice(at, at + size));
        await page.evaluate((t) => { window.__longWatch.texts[t] = 0; }, marker);
        const ours = ourProcesses();
        const browserProcesses = ours.filter((p) => p !== pid && p !== process.pid);
        const chromiumBefore = cpuOf(browserProcesses);
        const ondrelBefore = threadTime(pid, pid);
        let firstDeltaAt = 0;
        const streamed = ask(url, model, `Long question ${round}`, pieces, fastPace, (i) => { if (i === 0) firstDeltaAt = Date.now(); });
        const drawnAt = await (await page.waitForFunction((t) => window.__longWatch.texts[t] > 0 && window.__longWatch.texts[t], marker, { polling: 50, timeout: 600000 })).jsonValue();
        const chromiumToFirst = cpuOf(browserProcesses) - chromiumBefore;
        const ondrelCpu = (threadTime(pid, pid) - ondrelBefore) / 1e6;
        await streamed;
        let last = 0;
        for (;;) {
          await sleep(500);
          last = await page.evaluate(() => window.__longWatch.lastChange);
          if (Date.now() - last > 2000) break;
        }
        const settled = Math.max(0, last - model.lastDeltaAt);
        const chromiumToSettled = cpuOf(browserProcesses) - chromiumBefore;
        results.firstSection.push(drawnAt - firstDeltaAt);
        results.ondrelCpu.push(ondrelCpu);
        results.chromiumToFirst.push(chromiumToFirst);
        results.settled.push(settled);
        results.chromiumToSettled.push(chromiumToSettled);
        console.log(JSON.stringify({ long: text.length, delta: size, round, firstSectionDrawnMs: drawnAt - firstDeltaAt, ondrelMainThreadMsToFirst: Math.round(ondrelCpu), chromiumCpuMsToFirst: chromiumToFirst, lastDeltaToPageQuietMs: settled, chromiumCpuMsToQuiet: chromiumToSettled }));
        await sleep(1000);
      }
    });
  } finally {
    model.close();
    rmSync(outputFolder, { recursive: true, force: true });
  }
  const of = (xs) => ({ median: median(xs), max: Math.max(...xs), all: xs.map((x) => Math.round(x)) });
  return {
    long: { bytes: longBytes, delta: longDelta || 'one', firstSectionDrawnMs: of(results.firstSection), ondrelMainThreadMsToFirst: of(results.ondrelCpu), chromiumCpuMsToFirst: of(results.chromiumToFirst), lastDeltaToPageQuietMs: of(results.settled), chromiumCpuMsToQuiet: of(results.chromiumToSettled) },
  };
}

if (longBytes) {
  console.log(JSON.stringify({ summary: await longSession() }, null, 1));
  process.exit(0);
}

const summary = {};
for (const withPage of withoutPageToo ? [true, false] : [true]) {
  const r = await session(withPage);
  summary[withPage ? 'withPage' : 'withoutPage'] = {
    answer: plain ? 'plain' : 'rich',
    mainThreadMsPerDelta: { median: +median(r.perDelta).toFixed(3), max: +Math.max(...r.perDelta).toFixed(3) },
    firstFifthMsPerDelta: { median: +median(r.firstFifth).toFixed(3), all: r.firstFifth.map((x) => +x.toFixed(3)) },
    lastFifthMsPerDelta: { median: +median(r.lastFifth).toFixed(3), all: r.lastFifth.map((x) => +x.toFixed(3)) },
    ...(withPage ? {
      endToPageMs: { median: median(r.toPage), max: Math.max(...r.toPage), all: r.toPage },
      endToPushMs: { median: median(r.toStream), max: Math.max(...r.toStream), all: r.toStream },
      // The rounds over 100 ms, and those of them in which other programs took under half of
      // the bench's cores.
      endToPageOver100: {
        rounds: r.toPage.filter((ms) => ms > 100).length,
        withCoresMostlyOurs: r.toPage.filter((ms, i) => ms > 100 && r.others[i] < 0.5).length,
      },
      othersShareOfOurCores: { median: +median(r.others).toFixed(2), all: r.others.map((x) => +x.toFixed(2)) },
      chromiumCpuMsPerFastStream: { median: median(r.chromium), max: Math.max(...r.chromium), all: r.chromium },
    } : {}),
  };
}
console.log(JSON.stringify({ summary }, null, 1));
