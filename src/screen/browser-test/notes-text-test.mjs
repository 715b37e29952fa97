// The Notes editor's text as a person sees and clicks it on the screen page: drawn in the
// proportional face, the title larger and taller than body text, long paragraphs wrapped inside
// the editor; a click on the left half of a character puts the caret before it and one on its
// right half after it (in a body line and in the title), the caret is drawn at that character's
// edge, and a drag from one glyph to another selects the characters between. What a click did is
// read as a person reads it: a typed mark appears in the text at the caret (and in the store).
// Screenshot of the note.
//
//   node notes-text-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, kWait, notesReady, waitForStoreBody, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('notes-text-test.mjs');

// Typed text stays as typed.
const preferences = { markdownTriggersEnabled: { type: 'bool', value: false } };
const editorSelector = '[role=textbox][aria-label=Note]';

// Everything about the drawn line holding `phrase` and about the `index`-th character of the
// phrase in it: the glyph's box as the browser drew it, the line's box and font.
async function glyph(page, phrase, index = 0) {
  return page.evaluate(({ s, phrase, index }) => {
    for (const line of document.querySelectorAll(`${s} .line`)) {
      const nodes = [];
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.parentElement.closest('.marker')) nodes.push(n);
      }
      const text = nodes.map((n) => n.textContent).join('');
      const at = text.indexOf(phrase);
      if (at < 0) continue;
      let offset = at + index;
      const node = nodes.find((n) => {
        if (offset < n.textContent.length) return true;
        offset -= n.textContent.length;
        return false;
      });
      const range = document.createRange();
      range.setStart(node, offset);
      range.setEnd(node, offset + 1);
      const box = range.getBoundingClientRect();
      const lineBox = line.getBoundingClientRect();
      return {
        text, left: box.left, right: box.right, top: box.top, bottom: box.bottom,
        lineTop: lineBox.top, lineHeight: lineBox.height, fontSize: parseFloat(getComputedStyle(line).fontSize),
        fontFamily: getComputedStyle(line).fontFamily,
      };
    }
    return null;
  }, { s: editorSelector, phrase, index });
}

async function caretLeft(page) {
  return page.evaluate((s) => document.querySelector(`${s} .caret`)?.getBoundingClientRect().left ?? null, editorSelector);
}

async function waitForLine(page, phrase) {
  await page.waitForFunction(({ s, phrase }) => Array.from(document.querySelectorAll(`${s} .line`))
    .some((line) => line.textContent.includes(phrase)), { s: editorSelector, phrase });
}

await withOndrel({ ondrel, outputFolder, preferences }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await waitForLine(page, 'Welcome to Notes');
  await page.evaluate(() => document.fonts.ready);

  // The title is drawn larger and on a taller line than body text, in the proportional face.
  const title = await glyph(page, 'Notes');
  const body = await glyph(page, 'tables');
  if (!title || !body) fail('The demo note is not drawn');
  if (!(title.lineHeight > body.lineHeight && title.bottom - title.top > body.bottom - body.top)) {
    fail(`The title line is not taller than a body line: ${JSON.stringify({ title, body })}`);
  }
  if (!body.fontFamily.startsWith('"Ondrel Text"')) fail(`Body text is drawn in ${body.fontFamily}`);
  // Proportional: "l" is narrower than "W" in the same face and size.
  const narrow = await glyph(page, 'Lists', 1);
  const wide = await glyph(page, 'Write', 0);
  if (!(narrow.right - narrow.left < (wide.right - wide.left) / 2)) {
    fail(`The body text is not proportional: ${JSON.stringify({ narrow, wide })}`);
  }

  // A click on a character's left half puts the caret before it, on its right half after it; a
  // typed mark shows where the caret was, and Delete takes it away again.
  const cases = [
    { phrase: 'tables', index: 0, half: 0.25, shown: '|tables' },
    { phrase: 'tables', index: 0, half: 0.75, shown: 't|ables' },
    { phrase: 'checklists', index: 5, half: 0.25, shown: 'check|lists' },
    { phrase: 'checklists', index: 5, half: 0.75, shown: 'checkl|ists' },
    { phrase: 'Notes', index: 0, half: 0.25, shown: 'to |Notes' },
    { phrase: 'Notes', index: 0, half: 0.75, shown: 'N|otes' },
    // Inside a bold run the mark is drawn bold with the rest of the run, and the run's end stays.
    { phrase: 'Format', index: 3, half: 0.25, shown: 'For|mat', bold: ['For|mat menu', 'Format menu'] },
  ];
  const boldText = (phrase) => page.evaluate(({ s, phrase }) => {
    const line = Array.from(document.querySelectorAll(`${s} .line`)).find((l) => l.textContent.includes(phrase));
    return Array.from(line?.querySelectorAll('span') ?? []).filter((el) => el.style.fontWeight === '700').map((el) => el.textContent).join('');
  }, { s: editorSelector, phrase });
  for (const c of cases) {
    const g = await glyph(page, c.phrase, c.index);
    const x = g.left + (g.right - g.left) * c.half;
    await page.mouse.click(x, (g.top + g.bottom) / 2);
    // The caret is drawn at the edge of the character it stands beside.
    const edge = c.half < 0.5 ? g.left : g.right;
    await page.waitForFunction(({ s, edge }) => {
      const caret = document.querySelector(`${s} .caret`);
      return caret && Math.abs(caret.getBoundingClientRect().left - edge) <= 1;
    }, { s: editorSelector, edge }, { timeout: kWait }).catch(async () => {
      fail(`A click at ${x.toFixed(1)} on "${c.phrase}"[${c.index}] (${g.left.toFixed(1)}–${g.right.toFixed(1)}) drew the caret at ${await caretLeft(page)}`);
    });
    await page.keyboard.type('|');
    await waitForLine(page, c.shown).catch(() => fail(`A click on "${c.phrase}"[${c.index}] at ${c.half} did not put the caret for "${c.shown}"`));
    if (c.shown === '|tables') {
      // Typed text is saved after a pause in typing.
      await waitForStoreBody(home, (b) => b.includes('and |tables keep'), 'The store does not hold the mark where the caret was');
    }
    if (c.bold && await boldText(c.shown) !== c.bold[0]) fail(`The typed mark is not drawn in its bold run: "${await boldText(c.shown)}"`);
    await page.keyboard.press('Backspace');
    await waitForLine(page, ` ${c.phrase}`);
    if (c.bold && await boldText(c.phrase) !== c.bold[1]) fail(`The bold run is not drawn as it was: "${await boldText(c.phrase)}"`);
  }

  // A long paragraph wraps at the editor's width, between words.
  const sentence = 'Proportional text wraps between words at the width of the editor, the way a person reads a paragraph that goes on for a while.';
  // (A click below the text puts the caret at its end.)
  const box = await editor.boundingBox();
  await page.mouse.click(box.x + 300, box.y + box.height - 20);
  await page.keyboard.press('Enter');
  await page.keyboard.type(sentence);
  await waitForLine(page, 'a while.');
  const wrapped = await page.evaluate(({ s, start }) => {
    const editorBox = document.querySelector(s).getBoundingClientRect();
    const lines = Array.from(document.querySelectorAll(`${s} .line`)).filter((line) => line.textContent.length > 0);
    const first = lines.findIndex((line) => line.textContent.startsWith(start));
    return { right: editorBox.right, lines: lines.slice(first).map((line) => {
      const range = document.createRange();
      range.selectNodeContents(line);
      return { text: line.textContent, right: range.getBoundingClientRect().right };
    }) };
  }, { s: editorSelector, start: 'Proportional' });
  const parts = wrapped.lines.map((l) => l.text);
  if (parts.length < 2 || parts.join('') !== sentence) fail(`The paragraph is not wrapped into lines: ${JSON.stringify(parts)}`);
  for (const line of wrapped.lines) {
    if (line.right > wrapped.right + 0.5 && line.text.trimEnd() === line.text) fail(`A wrapped line runs past the editor: ${JSON.stringify(line)}`);
    if (!/[ ]$/.test(line.text) && line !== wrapped.lines.at(-1)) fail(`A line breaks inside a word: ${JSON.stringify(parts)}`);
  }

  // A drag from the left half of one glyph to the right half of another selects what lies
  // between; typing replaces it.
  const from = await glyph(page, 'wraps', 0);
  const to = await glyph(page, 'wraps', 4);
  await page.mouse.move(from.left + 1, (from.top + from.bottom) / 2);
  await page.mouse.down();
  await page.mouse.move(to.right - 1, (to.top + to.bottom) / 2, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction((s) => document.querySelectorAll(`${s} .selection`).length > 0, editorSelector);
  await page.keyboard.type('flows');
  await waitForLine(page, 'Proportional text flows between');

  await editor.screenshot({ path: join(outputFolder, 'notes-text.png') });
});
