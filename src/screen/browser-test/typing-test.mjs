// Long typing through the screen page: a person clicks into the Notes editor and types a sentence
// key by key, then an input method commits 60 KB in one input. The text is drawn, the process'
// memory stays within a small multiple of it, a stop signal (SIGTERM) ends the process promptly,
// and everything typed, the last keys without a pause included, is in the Notes store afterwards.
//
//   node typing-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { arguments_, fail, finishSetup, kWait, notesReady, paintedAgainstLive, storeBodies, waitForStoreBody, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('typing-test.mjs');

// The CPU time the process has used, in seconds (for the log).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The limit on memory growth for 60 KB typed. A sanitizer build keeps shadow memory for every
// allocation and holds freed blocks back for a while (AddressSanitizer's quarantine), so the same
// work shows a larger resident size there; the release build grows by well under 1 MB. The
// quarantine alone may hold 256 MB of freed blocks, and how soon it fills follows how much the
// program allocates and frees, not what it keeps: about 450 MB is that build's steady figure.
const memoryLimitMB = { '': 60, address: 640, thread: 400 }[process.env.ONDREL_SANITIZER ?? ''] ?? 60;

function residentMB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

await withOndrel({ ondrel, outputFolder }, async ({ page, home, child, url }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await editor.click();
  const typed = ' Typed key by key.';
  await page.keyboard.type(typed);
  await page.waitForFunction((text) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes(text), typed.trim());

  // The inline toolbar's glass over the Notes window: once the keys are quiet, its painted copy
  // of a line typed under it is what the live filter shows (a copy that missed the line differs
  // by about 8 levels there).
  const glass = page.locator('.mat').first();
  const glassBox = await glass.boundingBox();
  const caretTop = () => page.evaluate(() => document.querySelector('[role=textbox][aria-label=Note] .caret')?.getBoundingClientRect().top ?? 0);
  let enters = 0;
  for (; await caretTop() < glassBox.y + 4 && enters < 80; enters++) {
    const before = await caretTop();
    await page.keyboard.press('Enter');
    await page.waitForFunction((top) => (document.querySelector('[role=textbox][aria-label=Note] .caret')?.getBoundingClientRect().top ?? 0) > top, before);
  }
  const underGlass = 'Under the glass WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW';
  await page.keyboard.type(underGlass);
  await page.waitForFunction((text) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes(text), underGlass);
  await page.waitForFunction((el) => el.dataset.painted !== undefined, await glass.elementHandle());
  const glassLevels = await paintedAgainstLive(page, { x: glassBox.x, y: glassBox.y, width: glassBox.width, height: glassBox.height });
  if (glassLevels > 3) fail(`The toolbar's glass over a line typed under it differs from the live filter's by up to ${glassLevels} levels`);
  await page.screenshot({ path: join(outputFolder, 'typing-under-glass.png') });
  for (let i = 0; i < underGlass.length + enters; i++) await page.keyboard.press('Backspace');
  await page.waitForFunction(() => !document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Under the glass'));

  // The page draws the note update by update, keeping the lines a key left as they were: after
  // lines added and joined it shows what a page opened afterwards draws from the whole scene, and
  // a key typed while both watch reaches both alike.
  await page.keyboard.press('Enter');
  await page.keyboard.type('Second line');
  await page.keyboard.press('Enter');
  await page.keyboard.type('x');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  const shows = (p, text) => p.waitForFunction((t) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.endsWith(t), text);
  await shows(page, 'Second line');
  const second = await page.context().browser().newPage({ viewport: { width: 1440, height: 900 } });
  second.setDefaultTimeout(kWait);
  await second.goto(url);
  await notesReady(second);
  const drawnNote = (p) => p.evaluate(() => document.querySelector('[role=textbox][aria-label=Note] > .c').innerHTML);
  const sameAsFirst = async (what) => {
    const first = await drawnNote(page);
    const same = await second.waitForFunction((html) => document.querySelector('[role=textbox][aria-label=Note] > .c')?.innerHTML === html, first).catch(() => null);
    if (!same) fail(`${what}: the two pages draw the note differently:\n${first}\n${await drawnNote(second)}`);
  };
  await sameAsFirst('After lines added and joined');
  await page.keyboard.type('Z');
  await Promise.all([shows(page, 'Second lineZ'), shows(second, 'Second lineZ')]);
  await sameAsFirst('After a key typed with two pages open');
  await second.close();
  const before = residentMB(child.pid);
  const cpuBefore = cpuSeconds(child.pid);

  // 60 KB committed in one input, as an input method hands over its text: the desktop types it
  // key by key into Notes.
  const line = 'A line of a long note about the quarterly roadmap. ';
  const long = line.repeat(Math.ceil(60 * 1024 / line.length)).slice(0, 60 * 1024 - 8) + 'LONG-END';
  await page.evaluate((text) => window.dispatchEvent(new CompositionEvent('compositionend', { data: text })), long);
  // The note now runs on below the editor's frame, where nothing is drawn: the store shows the
  // end once typing pauses.
  await waitForStoreBody(home, (b) => b.includes('LONG-END'), 'The 60 KB never reached the Notes store');
  const grown = residentMB(child.pid) - before;
  console.log(`resident memory grew by ${grown.toFixed(1)} MB and ${(cpuSeconds(child.pid) - cpuBefore).toFixed(2)} s of CPU went for 60 KB typed`);
  if (grown > memoryLimitMB) fail(`Typing 60 KB took ${grown.toFixed(1)} MB of memory (limit ${memoryLimitMB} MB)`);
  await page.screenshot({ path: join(outputFolder, 'typing.png') });

  // The last keys, then at once a stop signal: the process ends promptly and keeps them.
  // Typed at the top of the note, where the page draws them.
  const last = 'Last words. ';
  const box = await page.getByRole('textbox', { name: 'Note', exact: true }).boundingBox();
  await page.mouse.click(box.x + 2, box.y + 8);
  await page.keyboard.type(last);
  await page.waitForFunction((text) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes(text), last.trim());
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const stopped = Date.now();
  child.kill('SIGTERM');
  let timer;
  const guard = new Promise((resolve) => { timer = setTimeout(() => resolve(null), kWait); });
  const ended = await Promise.race([exited, guard]);
  clearTimeout(timer);
  if (!ended) fail('ondrel did not end after SIGTERM');
  if (ended.code !== 0) fail(`ondrel ended with ${ended.code ?? ended.signal} after SIGTERM`);
  console.log(`ended ${Date.now() - stopped} ms after SIGTERM`);
  const body = storeBodies(home).find((b) => b.includes('Welcome to Notes'));
  if (!body || !body.includes(typed.trim()) || !body.includes('LONG-END') || !body.includes(last.trim())) {
    fail('The typed text is not all in the Notes store after the stop');
  }
});
console.log('typing: passed');
