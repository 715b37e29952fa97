// A long note in the Notes editor as a person reaches its end on the screen page: after a long
// paste, Command-Up shows the note's start and leaves its end undrawn; the mouse wheel over the
// editor brings the last line into view, inside the editor; Command-Down and typing there show
// the typed text at the end, in view. Screenshot of the note scrolled to its end.
//
//   node notes-scroll-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, waitForStoreBody, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('notes-scroll-test.mjs');

// Typed and pasted text stays as it is.
const preferences = { markdownTriggersEnabled: { type: 'bool', value: false } };
const editorSelector = '[role=textbox][aria-label=Note]';
const rows = Array.from({ length: 200 }, (_, i) => `Row ${i + 1} of a long note`);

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
});
console.log('notes scroll test passed');
