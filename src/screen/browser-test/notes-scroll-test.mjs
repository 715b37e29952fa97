// A long note in the Notes editor as a person reaches its end on the screen page: after a long
// paste, Command-Up shows the note's start and leaves its end undrawn; the mouse wheel over the
// editor brings the last line into view, inside the editor; Command-Down and typing there show
// the typed text at the end, in view. Screenshot of the note scrolled to its end. Then the note
// grows by a 200 KB paste: a word typed at its end is drawn there, a double click on it selects
// it (the band over the word), Command-C copies it and Command-V pastes it back after it; the
// editor draws only the lines in view.
//
//   node notes-scroll-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, pasteIntoPage, waitForStoreBody, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('notes-scroll-test.mjs');

// Typed and pasted text stays as it is.
const preferences = { markdownTriggersEnabled: { type: 'bool', value: false } };
const editorSelector = '[role=textbox][aria-label=Note]';
const rows = Array.from({ length: 200 }, (_, i) => `Row ${i + 1} of a long note`);
const longRows = Array.from({ length: 4000 }, (_, i) => `Long row ${i + 1} of the half that makes it big`);

// Whether a drawn line of the editor reads `text` and stands wholly inside the editor's box.
function lineInside({ s, text }) {
  const editor = document.querySelector(s);
  if (!editor) return false;
  const box = editor.getBoundingClientRect();
  return Array.from(editor.querySelectorAll('.line')).some((line) => {
    const r = line.getBoundingClientRect();
    return line.textContent === text && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  });
}
const shownInside = (page, text) => page.evaluate(lineInside, { s: editorSelector, text });
const waitShown = (page, text, message) => page.waitForFunction(lineInside, { s: editorSelector, text }).catch(() => fail(message));
// Turns the wheel over the editor far more than the note is long (each turn goes to the desktop
// in order; the page then shows where the last one left the text).
async function wheel(page, box, delta) {
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 15; i++) await page.mouse.wheel(0, delta);
}

await withOndrel({ ondrel, outputFolder, preferences }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.getByRole('option', { name: 'Groceries' }).click();
  const box = await editor.boundingBox();
  // A click below the text puts the caret at its end; a new line, then the long paste.
  await page.mouse.click(box.x + 300, box.y + box.height - 20);
  await page.keyboard.press('Enter');
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, rows.join('\n'));
  await waitForStoreBody(home, (b) => b.includes(rows.at(-1)), 'The pasted rows did not reach the note');

  // The paste leaves the caret at the end, in view.
  await waitShown(page, rows.at(-1), 'The end of the paste is not drawn where the caret is');
  // At the note's start, its end is not drawn: the editor shows what fits in its frame.
  await page.keyboard.press('Meta+ArrowUp');
  await waitShown(page, 'Groceries', 'Command-Up did not show the note\'s start');
  if (await shownInside(page, rows.at(-1))) fail('The last row is drawn while the note\'s start is in view');

  // The wheel over the editor scrolls the text until the last row is drawn inside the editor.
  await wheel(page, box, 400);
  await waitShown(page, rows.at(-1), 'The wheel did not bring the last row into view');
  if (await shownInside(page, 'Groceries')) fail('The note\'s start is still drawn after scrolling to its end');

  // Back at the start with the wheel, then Command-Down and typing: the typed text is drawn at
  // the end, in view, with the caret beside it.
  await wheel(page, box, -400);
  await waitShown(page, 'Groceries', 'The wheel did not bring the note\'s start back');
  await page.keyboard.press('Meta+ArrowDown');
  await page.keyboard.type(' and the end');
  await waitShown(page, `${rows.at(-1)} and the end`, 'The text typed at the end is not drawn in view');
  const caret = await page.evaluate((s) => {
    const editor = document.querySelector(s);
    const c = editor.querySelector('.caret');
    if (!c) return null;
    const r = c.getBoundingClientRect(), b = editor.getBoundingClientRect();
    return { inside: r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5 };
  }, editorSelector);
  if (!caret?.inside) fail(`The caret is not drawn inside the editor: ${JSON.stringify(caret)}`);
  await page.screenshot({ path: join(outputFolder, 'notes-scrolled.png') });
  await waitForStoreBody(home, (b) => b.includes(`${rows.at(-1)} and the end`), 'The typed end did not reach the store');

  // A long note: the 200 KB paste, a word typed at its end, selected by a double click, copied
  // and pasted back after itself.
  await page.keyboard.press('Enter');
  await pasteIntoPage(page, longRows.join('\n'));
  await waitShown(page, longRows.at(-1), 'The end of the long paste is not drawn');
  await page.keyboard.type(' zephyr');
  const last = `${longRows.at(-1)} zephyr`;
  await waitShown(page, last, 'The word typed at the end of the long note is not drawn');
  const word = await page.evaluate(({ s, text }) => {
    const line = Array.from(document.querySelectorAll(`${s} .line`)).find((l) => l.textContent === text);
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf('zephyr');
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 6);
      const r = range.getBoundingClientRect();
      return { left: r.left, right: r.right, y: (r.top + r.bottom) / 2 };
    }
    return null;
  }, { s: editorSelector, text: last });
  if (!word) fail('The typed word is not found in its drawn line');
  await page.mouse.dblclick((word.left + word.right) / 2, word.y);
  const band = await page.waitForFunction((s) => {
    const b = document.querySelector(`${s} .selection`)?.getBoundingClientRect();
    return b && { left: b.left, right: b.right };
  }, editorSelector).then((h) => h.jsonValue()).catch(() => fail('The double click drew no selection'));
  if (Math.abs(band.left - word.left) > 2 || Math.abs(band.right - word.right) > 2)
    fail(`The selection band ${JSON.stringify(band)} is not over the word ${JSON.stringify(word)}`);
  await page.keyboard.press('Meta+KeyC');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.type(' ');
  await page.keyboard.press('Meta+KeyV');
  await waitShown(page, `${last} zephyr`, 'The copied word was not pasted after itself');
  const drawn = await page.evaluate((s) => document.querySelector(s).textContent, editorSelector);
  if (drawn.includes('Groceries') || drawn.includes(longRows[0]) || drawn.length > 20_000)
    fail(`The editor draws more than the lines in view (${drawn.length} characters)`);
  await page.screenshot({ path: join(outputFolder, 'notes-long-copied.png') });
  await waitForStoreBody(home, (b) => b.includes(`${last} zephyr`), 'The pasted word did not reach the store');
});
console.log('notes scroll test passed');
