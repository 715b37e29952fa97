// What every browser test of the screen page shares: a throw-away home, a loopback
// OpenAI-compatible model, ondrel started on it with the page's address read from its output, the
// system's headless Chromium on that page, the first-run setup walked through, and a clean stop
// that fails the test when ondrel does not end cleanly.
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { spawn, execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { gunzipSync, gzipSync } from 'node:zlib';
import { createRequire } from 'node:module';

// Loaded with require, not import: an import of a CommonJS package makes Node scan all of its
// source for the names it exports first, a quarter of a second of every test's start.
const { chromium } = createRequire(import.meta.url)('playwright-core');

// The limit of every wait: it only catches a hang, so it is generous (the machine may be busy),
// and four times longer for a sanitized build, which does the same work many times slower.
export const kWait = 120_000 * (process.env.ONDREL_SANITIZER ? 4 : 1);

export function fail(message) {
  throw new Error(message);
}

// The command line every test script takes: `node <script> <ondrel executable> <output folder>`.
export function arguments_(scriptName) {
  const [ondrel, outputFolder] = process.argv.slice(2);
  if (!ondrel || !outputFolder) {
    console.error(`usage: node ${scriptName} <ondrel> <output folder>`);
    process.exit(2);
  }
  mkdirSync(outputFolder, { recursive: true });
  return { ondrel, outputFolder };
}

// A loopback OpenAI-compatible endpoint. `answer(question, n)` gives the text streamed for the
// n-th question (n counts questions, not title requests); a title request gets "Greeting". With
// `usage`, every answer's last chunk reports those token counts ({ prompt, completion }). GET
// /v1/models lists its one model ("echo"); `authorizations` keeps each question's Authorization.
export async function startLoopbackModel(answer = (_, n) => `Answer number ${n}`, { usage } = {}) {
  const state = { requests: 0, bodies: [], authorizations: [] };
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (data) => { body += data; });
    request.on('end', () => {
      if (request.method === 'GET' && request.url === '/v1/models') {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ data: [{ id: 'echo' }] }));
        return;
      }
      if (request.method !== 'POST' || !request.url.endsWith('/chat/completions')) {
        response.writeHead(404).end();
        return;
      }
      const title = body.includes('Generate the chat title');
      if (!title) {
        state.requests++;
        state.bodies.push(body);
        state.authorizations.push(request.headers.authorization || '');
      }
      const counts = usage && !title
        ? { usage: { prompt_tokens: usage.prompt, completion_tokens: usage.completion, total_tokens: usage.prompt + usage.completion } }
        : {};
      const chunk = (delta, finish) => `data: ${JSON.stringify({ id: `c${state.requests}`, object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }], ...(finish ? counts : {}) })}\n\n`;
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      response.end(chunk({ role: 'assistant', content: title ? 'Greeting' : answer(body, state.requests) }, null) +
                   chunk({}, 'stop') + 'data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.server = server;
  state.modelID = 'custom-openai:loopback:echo';
  state.baseURL = `http://127.0.0.1:${server.address().port}/v1`;
  state.close = () => server.close();
  return state;
}

// The user defaults that make a loopback model the assistant's endpoint and model, with the
// assistant's shortcut (Option-Command-J) and Return to send.
export function loopbackModelPreferences(model) {
  const endpoints = [{ id: 'loopback', name: 'Loopback', baseURL: model.baseURL, models: [model.modelID], isEnabled: true }];
  return {
    customOpenAIProviders: { type: 'data', value: Buffer.from(JSON.stringify(endpoints)).toString('base64') },
    'AIAssistantPanelState.selectedModel': { type: 'string', value: model.modelID },
    assistantShortcut: { type: 'string', value: `38|${(1 << 19) | (1 << 20)}|J` },
    assistantSendShortcut: { type: 'string', value: 'returnKey' },
  };
}

// The system's headless Chromium. A script that starts ondrel more than once (a restart on the
// same home) launches one and hands it to each `withOndrel`, which then opens its page in a fresh
// context of it: a launch costs about half a core-second more than a context.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium',
    headless: true,
    // Chromium's sandbox cannot start as root (CI runs in a root container); the page is our
    // own program's, on loopback.
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
    timeout: kWait,
  });
}

// Starts ondrel in a fresh home under `outputFolder` (user defaults written first, when given; a
// function of the home gives them for that home) and opens its page in headless Chromium (a
// context of `browser` when given, which the caller closes, else a browser of its own).
// `run(session)` does the test; the session is stopped afterwards whatever happens, and a passing
// run whose ondrel did not end cleanly fails. With `home` given, ondrel runs in that home and the
// caller removes it (a restart on the same home).
export async function withOndrel({ ondrel, outputFolder, preferences, args = [], env = {}, home: givenHome, browser: givenBrowser }, run) {
  const home = givenHome ?? mkdtempSync(join(outputFolder, 'home-'));
  const defaults = typeof preferences === 'function' ? preferences(home) : preferences;
  if (defaults) {
    mkdirSync(join(home, 'Library', 'Preferences'), { recursive: true });
    writeFileSync(join(home, 'Library', 'Preferences', 'com.ondrel.Ondrel.json'), JSON.stringify(defaults));
  }
  const child = spawn(ondrel, ['--screen-port', '0', ...args], {
    env: { ...process.env, ONDREL_HOME: home, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = [];
  createInterface({ input: child.stderr }).on('line', (line) => log.push(line));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  let browser;
  let context;
  let passed = false;
  try {
    // The address is the line "Open http://127.0.0.1:PORT/?token=…" on standard output.
    const url = await new Promise((resolve, reject) => {
      const lines = createInterface({ input: child.stdout });
      lines.on('line', (line) => {
        const match = /^Open (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/.exec(line);
        if (match) resolve(match[1]);
      });
      exited.then(({ code, signal }) => reject(new Error(`ondrel ended before printing its address (${code ?? signal})`)));
    });
    if (!givenBrowser) browser = await launchBrowser();
    context = await (givenBrowser ?? browser).newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(kWait);
    await page.goto(url);
    await run({ page, home, log, url, child });
    passed = true;
  } finally {
    if (context) await context.close();
    if (browser) await browser.close();
    child.kill('SIGTERM');
    const { code, signal } = await exited;
    if (!passed) console.error(log.join('\n'));
    if (passed && code !== 0) {
      console.error(log.join('\n'));
      if (!givenHome) rmSync(home, { recursive: true, force: true });
      fail(`ondrel did not stop cleanly (${code ?? signal})`);
    }
    if (!givenHome) rmSync(home, { recursive: true, force: true });
  }
}

// A fresh home shows the first-run setup first, the services (and the status item) after it.
// Accessibility is granted on the simulated desktop, so "Continue" leads on at every step.
export async function finishSetup(page) {
  const setup = page.getByRole('group', { name: 'Ondrel Setup', exact: true });
  await setup.waitFor({ state: 'visible' });
  await setup.getByRole('button', { name: 'Continue', exact: true }).click();
  await setup.getByText('Set up Ondrel for Apple Notes').waitFor({ state: 'visible' });
  await setup.getByRole('button', { name: 'Continue', exact: true }).click();
  await setup.getByRole('button', { name: /^(Set Up Later|Start Using Ondrel)$/ }).click();
  await setup.waitFor({ state: 'hidden' });
}

// The status item in the menu bar, the Notes window and its editor, once drawn.
export async function notesReady(page) {
  const statusItem = page.getByRole('menubar', { name: 'Menu bar' }).getByRole('button', { name: 'Ondrel', exact: true });
  await statusItem.waitFor({ state: 'visible' });
  await page.getByRole('group', { name: /^Notes – / }).waitFor({ state: 'visible' });
  const editor = page.getByRole('textbox', { name: 'Note', exact: true });
  await editor.waitFor({ state: 'visible' });
  return { statusItem, editor };
}

// Settings (from the status menu) › Providers › "Add API Provider", of the kind "OpenAI-compatible
// API": the settings window's and the sheet's locators once the sheet shows that kind.
export async function openProviderSheet(page, statusItem) {
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const settings = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await settings.waitFor({ state: 'visible' });
  await settings.getByRole('button', { name: 'Providers', exact: true }).click({ force: true });
  await settings.getByRole('button', { name: 'Add API Provider', exact: true }).click({ force: true });
  const sheet = page.getByRole('dialog', { name: 'API Provider', exact: true });
  await sheet.waitFor({ state: 'visible' });
  await sheet.getByRole('button', { name: 'Provider', exact: true }).click({ force: true });
  await page.getByRole('menuitem', { name: 'OpenAI-compatible API' }).click({ force: true });
  return { settings, sheet };
}

// Waits until a note body in the store satisfies `test` (Notes saves typed text once the keys
// pause); fails after the generous limit with `message`.
// The assistant opened from Notes with its shortcut, as a person does: a click in the editor, then
// Option-Command-J; the panel's locator once it shows.
// A paste into the page, as the browser hands one over when the person presses Command-V with
// text on the machine's clipboard.
export async function pasteIntoPage(page, text) {
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

export async function openAssistant(page, editor) {
  await editor.click();
  await page.keyboard.press('Alt+Meta+KeyJ');
  const assistant = page.getByRole('group', { name: 'Assistant', exact: true });
  await assistant.waitFor({ state: 'visible' });
  return assistant;
}

// Waits until the assistant's turn is over: the composer's button asks again. An answer can be
// drawn whole while its stream is still open; a question sent then steers it (replaces it), and a
// new chat or a closed panel then cancels it before it is saved.
export async function turnEnded(assistant) {
  await assistant.getByRole('button', { name: /^Ask \(/ }).waitFor({ state: 'visible' });
}

// Clicks the middle of an element with the mouse. An update can draw the element again between a
// look and a click (on a busy machine, long enough for a forced click to find no box): the click
// goes to a box the element has, once it has one.
export async function clickDrawn(locator) {
  for (;;) {
    await locator.waitFor({ state: 'visible' });
    const box = await locator.boundingBox();
    if (box && box.width > 0 && box.height > 0) {
      await locator.page().mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      return;
    }
  }
}

// Clicks into the assistant's composer field, which the panel shows before laying it out.
export async function clickComposer(assistant) {
  await clickDrawn(assistant.locator('[data-kind=platformView]').first());
}

// A fresh home's first-run setup walked through, the assistant opened from the Notes editor and
// its composer clicked: where a session of questions to the assistant starts.
export async function composerReady(page) {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  const assistant = await openAssistant(page, editor);
  await clickComposer(assistant);
  return { editor, assistant };
}

export async function waitForStoreBody(home, test, message) {
  const deadline = Date.now() + kWait;
  while (!storeBodies(home).some(test)) {
    if (Date.now() > deadline) fail(message);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The note bodies in the simulated Notes' store (gzip-compressed protobuf, read as UTF-8 text:
// enough to find a note's words).
export function storeBodies(home) {
  const store = join(home, 'Library', 'Group Containers', 'group.com.apple.notes', 'NoteStore.sqlite');
  return execFileSync('sqlite3', ['-readonly', store, 'SELECT hex(ZDATA) FROM ZICNOTEDATA'], { encoding: 'utf8' })
    .split('\n').filter(Boolean)
    .map((hex) => gunzipSync(Buffer.from(hex, 'hex')).toString('utf8'));
}

// The table documents of the simulated Notes' table attachments (gzip-compressed, read as UTF-8
// text: enough to find a table's cell texts).
export function storeTables(home) {
  const store = join(home, 'Library', 'Group Containers', 'group.com.apple.notes', 'NoteStore.sqlite');
  const sql = 'SELECT hex(ZMERGEABLEDATA1) FROM ZICCLOUDSYNCINGOBJECT WHERE ZMERGEABLEDATA1 IS NOT NULL';
  return execFileSync('sqlite3', ['-readonly', store, sql], { encoding: 'utf8' })
    .split('\n').filter(Boolean)
    .map((hex) => gunzipSync(Buffer.from(hex, 'hex')).toString('utf8'));
}

// The fields of one protobuf message: [field number, value] pairs in order, a varint as a number
// and a length-delimited field as its bytes (fixed-width fields are skipped).
function protobufFields(bytes) {
  const fields = [];
  let at = 0;
  const varint = () => {
    let value = 0;
    for (let shift = 0; ; shift += 7) {
      const byte = bytes[at++];
      value += (byte & 0x7f) * 2 ** shift;
      if (byte < 0x80) return value;
    }
  };
  while (at < bytes.length) {
    const key = varint();
    const [number, wire] = [Math.floor(key / 8), key % 8];
    if (wire === 0) fields.push([number, varint()]);
    else if (wire === 2) {
      const length = varint();
      fields.push([number, bytes.subarray(at, at + length)]);
      at += length;
    } else if (wire === 1) at += 8;
    else if (wire === 5) at += 4;
    else throw new Error(`protobuf wire type ${wire}`);
  }
  return fields;
}
const field = (fields, number) => fields.find(([n]) => n === number)?.[1];

// The notes in the simulated Notes' store with their formatting, as Notes keeps it: the text and
// its attribute runs ({ length, style, done, quote, font, weight, underline, strike, link,
// attachment }), and `at(i)`, the run of UTF-16 unit i.
export function storeNotes(home) {
  const store = join(home, 'Library', 'Group Containers', 'group.com.apple.notes', 'NoteStore.sqlite');
  return execFileSync('sqlite3', ['-readonly', store, 'SELECT hex(ZDATA) FROM ZICNOTEDATA'], { encoding: 'utf8' })
    .split('\n').filter(Boolean)
    .map((hex) => {
      const note = protobufFields(field(protobufFields(field(protobufFields(gunzipSync(Buffer.from(hex, 'hex'))), 2)), 3));
      const text = Buffer.from(field(note, 2) ?? []).toString('utf8');
      const runs = note.filter(([n]) => n === 5).map(([, bytes]) => {
        const run = protobufFields(bytes);
        const style = field(run, 2) ? protobufFields(field(run, 2)) : [];
        const item = field(style, 5) ? protobufFields(field(style, 5)) : [];
        const font = field(run, 3) ? protobufFields(field(run, 3)) : [];
        const attachment = field(run, 12) ? protobufFields(field(run, 12)) : [];
        const string = (bytes) => (bytes ? Buffer.from(bytes).toString('utf8') : undefined);
        return {
          length: field(run, 1) ?? 0, style: field(style, 1), indent: field(style, 4) ?? 0, done: field(item, 2) === 1, quote: field(style, 8) === 1,
          font: string(field(font, 1)), weight: field(run, 5), underline: field(run, 6) === 1, strike: field(run, 7) === 1,
          link: string(field(run, 9)), attachment: string(field(attachment, 1)),
        };
      });
      const at = (i) => {
        let start = 0;
        for (const run of runs) {
          if (i < start + run.length) return run;
          start += run.length;
        }
        return {};
      };
      return { text, runs, at };
    });
}

export function notesFolder(home) {
  return join(home, 'Library', 'Group Containers', 'group.com.apple.notes');
}

// A note body as Notes stores it: the gzip of the note protobuf with one plain run.
function noteBody(text) {
  const varint = (value) => {
    const out = [];
    do {
      let byte = value & 0x7f;
      value = Math.floor(value / 128);
      if (value) byte |= 0x80;
      out.push(byte);
    } while (value);
    return Buffer.from(out);
  };
  const number = (field, value) => Buffer.concat([varint(field << 3), varint(value)]);
  const bytes = (field, data) => Buffer.concat([varint((field << 3) | 2), varint(data.length), data]);
  const run = number(1, text.length);
  const note = Buffer.concat([number(1, 0), bytes(2, Buffer.from(text, 'utf8')), bytes(5, run)]);
  const document = Buffer.concat([number(1, 0), number(2, 0), bytes(3, note)]);
  return gzipSync(Buffer.concat([number(1, 0), bytes(2, document)]));
}

// The Skills folder of the iCloud account and its notes, added to the store the simulated Notes
// made (its first account is iCloud); keys far above the ones Notes hands out.
export function addSkills(home, skills) {
  const quote = (text) => `'${text.replaceAll("'", "''")}'`;
  const statements = [
    "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, ZTITLE2, ZOWNER, ZFOLDERTYPE, ZMARKEDFORDELETION, ZIDENTIFIER) " +
      "VALUES (9000, 15, 'Skills', (SELECT MIN(Z_PK) FROM ZICCLOUDSYNCINGOBJECT WHERE ZNAME = 'iCloud'), 0, 0, 'FOLDER-9000')",
  ];
  skills.forEach(({ title, text }, i) => {
    const note = 9001 + 2 * i;
    statements.push(`INSERT INTO ZICNOTEDATA (Z_PK, Z_ENT, ZNOTE, ZDATA) VALUES (${note + 1}, 10, ${note}, X'${noteBody(text).toString('hex')}')`);
    statements.push('INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, ZTITLE1, ZIDENTIFIER, ZFOLDER, ZACCOUNT7, ZSNIPPET, ' +
      'ZNOTEDATA, ZISPASSWORDPROTECTED, ZMARKEDFORDELETION, ZISPINNED, ZCREATIONDATE3, ZMODIFICATIONDATE1) ' +
      `VALUES (${note}, 12, ${quote(title)}, '${randomUUID().toUpperCase()}', 9000, ` +
      `(SELECT ZOWNER FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = 9000), ${quote(text.split('\n').slice(1).join(' '))}, ` +
      `${note + 1}, 0, 0, 0, ${800000000 - i}, ${800000000 - i})`);
  });
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', join(notesFolder(home), 'NoteStore.sqlite'), statements.join(';\n') + ';']);
}

// The RGBA pixels of a PNG, decoded by the page and handed back as base64 (an array of numbers
// took seconds of the test's own CPU to pass over the protocol).
export async function pngPixels(page, png) {
  const decoded = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let binary = '';
    for (let i = 0; i < data.length; i += 0x8000) binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: bitmap.width, height: bitmap.height, data: btoa(binary) };
  }, png.toString('base64'));
  return { ...decoded, data: Buffer.from(decoded.data, 'base64') };
}

// The largest difference of one colour channel between two decoded images at (x, y).
export function channelDifference(a, b, x, y) {
  const i = (y * a.width + x) * 4;
  return Math.max(...[0, 1, 2].map((c) => Math.abs(a.data[i + c] - b.data[i + c])));
}

// How much of what `hidden` (a CSS selector) draws shows inside `clip`: the largest difference of
// a colour channel between the clip drawn as it is and drawn with those elements hidden. The two
// shots are kept at `shotPath` (.png and -without.png).
export async function showsThroughAt(page, clip, hidden, shotPath) {
  await page.evaluate(() => document.fonts.ready);
  const shown = await pngPixels(page, await page.screenshot({ clip, path: `${shotPath}.png` }));
  const style = await page.addStyleTag({ content: `${hidden} { visibility: hidden !important; }` });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const without = await pngPixels(page, await page.screenshot({ clip, path: `${shotPath}-without.png` }));
  await style.evaluate((el) => el.remove());
  let most = 0;
  for (let i = 0; i < shown.data.length; i += 4) {
    for (let c = 0; c < 3; c++) most = Math.max(most, Math.abs(shown.data[i + c] - without.data[i + c]));
  }
  return most;
}

// The glass as the page draws it (a material's painted backdrop, where it has one) against the
// same drawing by the browser's live backdrop filter: the largest difference of a colour channel
// within `clip`, in levels. Shots of the whole page (a shot of a part has the live filter blur
// only what lies in it), taken again when an update came in between, with the carets shown
// steadily (a caret in the page's copy does not blink).
export async function paintedAgainstLive(page, clip) {
  const steady = '.blink-off .k-editor .caret { background: #1d1d1f !important } .blink-off .k-platformView .tv .caret { border-left-color: currentColor !important }';
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const shotWith = async (css) => {
    const style = await page.addStyleTag({ content: css });
    await frames();
    const png = await page.screenshot();
    await style.evaluate((el) => el.remove());
    await frames();
    return png.toString('base64');
  };
  let shots;
  for (let attempt = 0; !shots; attempt++) {
    const updates = await page.evaluate(() => document.body.dataset.updates);
    const taken = [await shotWith(steady),
      await shotWith(`${steady} .mat-bd { display: none !important } .mat[data-painted] { backdrop-filter: var(--mat-filter) !important }`)];
    if (updates === await page.evaluate(() => document.body.dataset.updates) || attempt === 20) shots = taken;
  }
  return page.evaluate(async ({ shots, clip }) => {
    const pixels = async (b64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${b64}`;
      await image.decode();
      const context = new OffscreenCanvas(image.width, image.height).getContext('2d');
      context.drawImage(image, 0, 0);
      return context.getImageData(Math.round(clip.x), Math.round(clip.y), Math.round(clip.width), Math.round(clip.height)).data;
    };
    const [a, b] = await Promise.all(shots.map(pixels));
    let max = 0;
    for (let i = 0; i < a.length; i += 4) {
      for (let k = 0; k < 3; k++) max = Math.max(max, Math.abs(a[i + k] - b[i + k]));
    }
    return max;
  }, { shots, clip });
}
