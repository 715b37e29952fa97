// The formatting toolbar and the Markdown paste as a person uses them on the screen page: drags
// over a word in the Notes editor, sees the formatting toolbar drawn under it, clicks Bold and
// sees the word drawn bold; then writes Markdown in a new note, copies it, and with Command-K
// chooses "Paste Markdown as Rich Text": every construct the conversion knows (headings, a link,
// strong text, code in a line, nested bullets, a task item, a numbered list, a quote, a code
// block, a table) is drawn as such in the note, and the store holds each with its style.
// Screenshots of both.
//
//   node toolbar-paste-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, storeBodies, storeNotes, storeTables, waitForStoreBody, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('toolbar-paste-test.mjs');

// Typed Markdown stays as typed (the typing triggers would turn "# " into a heading at once).
const preferences = { markdownTriggersEnabled: { type: 'bool', value: false } };

const editorSelector = '[role=textbox][aria-label=Note]';

await withOndrel({ ondrel, outputFolder, preferences }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Welcome to Notes'), editorSelector);

  // The first word of the second line, where the page drew its glyphs.
  await page.evaluate(() => document.fonts.ready);
  const word = await page.evaluate((s) => {
    const lines = document.querySelectorAll(`${s} .line`);
    for (const line of Array.from(lines).slice(1)) {
      const first = Array.from(line.children).find((child) => !child.classList.contains('marker'));
      const node = first?.firstChild;
      const match = node && /^[A-Za-z]{3,}/.exec(node.textContent);
      if (!match) continue;
      const range = document.createRange();
      range.setStart(node, 0);
      range.setEnd(node, match[0].length);
      const box = range.getBoundingClientRect();
      return { text: match[0], x: box.left, width: box.width, y: box.top + box.height / 2, top: box.top, bottom: box.bottom, index: Array.from(lines).indexOf(line) };
    }
    return null;
  }, editorSelector);
  if (!word) fail('No word to select in the note');

  // Drag over the word, as a person selects it.
  await page.mouse.move(word.x + 1, word.y);
  await page.mouse.down();
  await page.mouse.move(word.x + word.width / 2, word.y, { steps: 3 });
  await page.mouse.move(word.x + word.width - 1, word.y, { steps: 3 });
  await page.mouse.up();

  // The toolbar is drawn under the selection.
  const bold = page.getByRole('button', { name: 'Bold', exact: true });
  await bold.waitFor({ state: 'visible' });
  const boldBox = await bold.boundingBox();
  if (!boldBox || boldBox.y < word.bottom) fail(`The toolbar is not under the selection: ${JSON.stringify({ boldBox, word })}`);
  if (Math.abs(boldBox.x - word.x) > 200) fail(`The toolbar is not beside the selection: ${JSON.stringify({ boldBox, word })}`);
  await page.screenshot({ path: join(outputFolder, 'toolbar.png') });

  await bold.click({ force: true });
  await page.waitForFunction(({ s, index, text }) => {
    const line = document.querySelectorAll(`${s} .line`)[index];
    return Array.from(line?.querySelectorAll('span') || []).some((span) => span.textContent === text && span.style.fontWeight === '700');
  }, { s: editorSelector, index: word.index, text: word.text });

  // Markdown written in a new note, selected and copied.
  await editor.click();
  await page.keyboard.press('Meta+KeyN');
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === '', editorSelector);
  const markdown = ['# Trip plan', '## Route', '### Stops', 'See [docs](https://example.com/a), **bold**, `make go` and *cable*',
    '- Pack bags', '  - Socks', '- [x] Book train', '1. First', '2. Second', '> Quoted line', '```', 'x = 1', '```', '',
    '| Day | Plan |', '| --- | --- |', '| Mon | Pack |', '', 'Bad [link](javascript:x) here'];
  for (const [i, line] of markdown.entries()) {
    if (i > 0) await page.keyboard.press('Enter');
    await page.keyboard.type(line);
  }
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Bad [link](javascript:x) here'), editorSelector);
  await page.keyboard.press('Meta+KeyA');
  await page.keyboard.press('Meta+KeyC');

  // Command-K, "Paste Markdown as Rich Text".
  await page.keyboard.press('Meta+KeyK');
  const command = page.getByText('Paste Markdown as Rich Text', { exact: true });
  await command.waitFor({ state: 'visible' });
  await page.keyboard.type('Paste Markdown');
  // The filtered list is drawn anew as the typed text reaches the palette: click the row once
  // the drawing has settled (a row replaced under the click is tried again).
  for (let attempt = 0; ; attempt++) {
    try {
      await page.waitForFunction(() => [...document.querySelectorAll('[role=textbox], .tv, .k-textField')].some((e) => e.textContent.includes('Paste Markdown')));
      await command.click({ force: true, timeout: 10_000 });
      break;
    } catch (error) {
      if (attempt >= 4) throw error;
    }
  }

  // The heading and the list are drawn: a heading line "Trip plan", two list items with markers.
  await page.waitForFunction((s) => {
    const lines = Array.from(document.querySelectorAll(`${s} .line`));
    const heading = lines.find((line) => line.textContent === 'Trip plan');
    const items = lines.filter((line) => line.querySelector('.marker') && /Pack bags|Book train/.test(line.textContent));
    return heading && /st-(t|h)/.test(heading.className) && items.length === 2 && !document.querySelector(s).textContent.includes('# ');
  }, editorSelector);
  // The Markdown table is drawn as a table with its rows, its header row first.
  await page.waitForFunction((s) => Array.from(document.querySelectorAll(`${s} .notetable`)).some((table) => JSON.stringify(
    Array.from(table.querySelectorAll('.row')).map((row) => Array.from(row.querySelectorAll('.cell')).map((cell) => cell.innerText))) === '[["Day","Plan"],["Mon","Pack"]]'), editorSelector);
  await page.screenshot({ path: join(outputFolder, 'toolbar-paste.png') });

  if (!storeBodies(home).some((body) => body.includes('Trip plan') && body.includes('Pack bags') && !body.includes('# Trip'))) {
    fail('The pasted note did not reach the Notes store as rich text');
  }
  // A link to a script keeps its text and nothing else.
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Bad link here'), editorSelector);
  await waitForStoreBody(home, (body) => body.includes('Trip plan') && !body.includes('# Trip') && body.includes('Bad link here'),
    'The unsafe link did not arrive as its text in the store');
  const pasted = storeBodies(home).find((body) => body.includes('Trip plan') && !body.includes('# Trip'));
  if (pasted.includes('javascript') || pasted.includes('link)')) fail(`The unsafe link left more than its text: ${JSON.stringify(pasted)}`);

  // Each construct is in the store with its style, as Notes keeps it in the note's runs.
  const note = storeNotes(home).find((n) => n.text.startsWith('Trip plan') && n.text.includes('Bad link here'));
  if (!note) fail('The pasted note is not in the store');
  const runOf = (part) => {
    const at = note.text.indexOf(part);
    if (at < 0) fail(`${JSON.stringify(part)} is not in the pasted note: ${JSON.stringify(note.text)}`);
    return note.at(at);
  };
  const expect = (part, test, what) => {
    if (!test(runOf(part))) fail(`${JSON.stringify(part)} is not ${what} in the store: ${JSON.stringify(runOf(part))}`);
  };
  expect('Trip plan', (r) => r.style === 0, 'a title');
  expect('Route', (r) => r.style === 1, 'a heading');
  expect('Stops', (r) => r.style === 2, 'a subheading');
  expect('docs', (r) => r.link === 'https://example.com/a', 'a link');
  expect('bold', (r) => r.weight === 1, 'bold');
  expect('make go', (r) => /^(Menlo|Courier|Monaco|SFMono)/.test(r.font ?? '') && r.style === undefined, 'code in a body line');
  expect(' and *cable*', (r) => r.font === undefined && r.weight === undefined, 'plain text');
  for (const item of ['Pack bags', 'Socks', 'Book train']) expect(item, (r) => r.style === 100, 'a bulleted item');
  for (const item of ['First', 'Second']) expect(item, (r) => r.style === 102, 'a numbered item');
  expect('Quoted line', (r) => r.quote, 'a quote');
  expect('x = 1', (r) => r.style === 4, 'a monostyled line');
  if (!note.runs.some((r) => r.attachment) || !storeTables(home).some((t) => t.includes('Day') && t.includes('Mon'))) {
    fail('The table is not in the store as a table attachment');
  }
  if (/```|\*\*|`|\[x\]/.test(note.text)) fail(`Markdown markers are left in the store: ${JSON.stringify(note.text)}`);
  // Code in a line is drawn in the monospaced face.
  await page.waitForFunction((s) => Array.from(document.querySelectorAll(`${s} .line span.code`)).some((span) => span.textContent === 'make go' &&
    /Mono/.test(getComputedStyle(span).fontFamily)), editorSelector);
  await page.locator(editorSelector).locator('.line', { hasText: 'make go' }).screenshot({ path: join(outputFolder, 'toolbar-paste-code.png') });
  console.log(`Screenshots: ${join(outputFolder, 'toolbar.png')}, ${join(outputFolder, 'toolbar-paste.png')}`);
});
console.log('toolbar-paste test passed');
