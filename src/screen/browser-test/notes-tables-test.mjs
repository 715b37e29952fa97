// Tables and note links in the simulated Notes as a person uses them on the screen page: ">>"
// in a note offers the notes to link to, typing narrows the list and Return puts in the link; a
// click on the link opens "Quarterly numbers", whose table is drawn as a grid with its cells;
// "/table" in a new note makes a table whose cells take what is typed (Tab goes across) and the
// store holds them; the toolbar's Table over a selected word makes a table holding the word;
// "## " turns the line into a heading and one Command-Z gives the typed "## " back as body text.
// Screenshots of each.
//
//   node notes-tables-test.mjs <ondrel executable> <output folder>
//
// Every wait is for a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, storeTables, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('notes-tables-test.mjs');

const editorSelector = '[role=textbox][aria-label=Note]';
const editorText = (page) => page.evaluate((s) => document.querySelector(s)?.textContent ?? '', editorSelector);
// The cells of the editor's tables, row by row.
const tables = (page) => page.evaluate((s) => Array.from(document.querySelectorAll(`${s} .notetable`)).map((table) =>
  Array.from(table.querySelectorAll('.row')).map((row) => Array.from(row.querySelectorAll('.cell')).map((cell) => cell.innerText))), editorSelector);
const hasTable = (page, rows) => page.waitForFunction(({ s, rows }) =>
  Array.from(document.querySelectorAll(`${s} .notetable`)).some((table) => JSON.stringify(
    Array.from(table.querySelectorAll('.row')).map((row) => Array.from(row.querySelectorAll('.cell')).map((cell) => cell.innerText))) === JSON.stringify(rows)),
{ s: editorSelector, rows });

async function shot(page, name) {
  const path = join(outputFolder, name);
  await page.screenshot({ path });
  console.log(`Screenshot: ${path}`);
}

await withOndrel({ ondrel, outputFolder }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Welcome to Notes'), editorSelector);

  // ">>" at the end of the welcome note: the list of notes comes up, "Quar" narrows it.
  await editor.click();
  await page.keyboard.press('Meta+ArrowDown');
  await page.keyboard.press('Enter');
  await page.keyboard.type('See >>');
  const list = page.getByRole('listbox', { name: 'Link to Note', exact: true });
  await list.waitFor({ state: 'visible' });
  await list.getByRole('option', { name: 'Groceries', exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.type('Quar');
  await list.getByRole('option', { name: 'Groceries', exact: true }).waitFor({ state: 'hidden' });
  await list.getByRole('option', { name: 'Quarterly numbers', exact: true }).waitFor({ state: 'visible' });
  await shot(page, 'note-link-list.png');
  await page.keyboard.press('Enter');
  await list.waitFor({ state: 'hidden' });
  const link = page.locator(`${editorSelector} .link`, { hasText: 'Quarterly numbers' });
  await link.waitFor({ state: 'visible' });
  if ((await editorText(page)).includes('>>')) fail('The typed ">>" stayed in the note');

  // A click on the link opens the linked note: its table is drawn with its cells.
  const linkBox = await link.boundingBox();
  await page.mouse.click(linkBox.x + linkBox.width / 2, linkBox.y + linkBox.height / 2);
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Revenue by quarter:'), editorSelector);
  await hasTable(page, [['Quarter', 'Revenue'], ['Q1', '120'], ['Q2', '135']]);
  await shot(page, 'quarterly-table.png');

  // "/table" in a new note: the caret is in the first cell, Tab goes to the next.
  await page.keyboard.press('Meta+KeyN');
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === '', editorSelector);
  await page.keyboard.type('Budget');
  await page.keyboard.press('Enter');
  await page.keyboard.type('/table');
  await page.getByText('Table', { exact: true }).first().waitFor({ state: 'visible' });
  await page.keyboard.press('Enter');
  await page.waitForFunction((s) => document.querySelector(`${s} .notetable`), editorSelector);
  if ((await editorText(page)).includes('/table')) fail('The typed "/table" stayed in the note');
  await page.keyboard.type('Item');
  await page.keyboard.press('Tab');
  await page.keyboard.type('Cost');
  await hasTable(page, [['Item', 'Cost'], ['', '']]);
  await shot(page, 'slash-table.png');
  const deadline = Date.now() + 120_000;
  while (!storeTables(home).some((table) => table.includes('Item') && table.includes('Cost'))) {
    if (Date.now() > deadline) fail('The typed cells did not reach the Notes store');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  // Escape leaves the table; a word on the next line, dragged over, then the toolbar's Table.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Groceries');
  await page.waitForFunction((s) => Array.from(document.querySelectorAll(`${s} .line`)).some((l) => l.textContent === 'Groceries'), editorSelector);
  await page.evaluate(() => document.fonts.ready);
  const word = await page.evaluate((s) => {
    const line = Array.from(document.querySelectorAll(`${s} .line`)).find((l) => l.textContent === 'Groceries');
    const node = line?.querySelector('span')?.firstChild ?? line?.firstChild;
    if (!node) return null;
    const range = document.createRange();
    range.setStart(node, 0);
    range.setEnd(node, 'Groceries'.length);
    const box = range.getBoundingClientRect();
    return { x: box.left, width: box.width, y: box.top + box.height / 2 };
  }, editorSelector);
  if (!word) fail('The typed word is not drawn');
  await page.mouse.move(word.x + 1, word.y);
  await page.mouse.down();
  await page.mouse.move(word.x + word.width / 2, word.y, { steps: 3 });
  await page.mouse.move(word.x + word.width - 1, word.y, { steps: 3 });
  await page.mouse.up();
  const tableButton = page.getByRole('button', { name: 'Table', exact: true });
  await tableButton.waitFor({ state: 'visible' });
  await tableButton.click({ force: true });
  await hasTable(page, [['Groceries']]);
  const lines = await page.evaluate((s) => Array.from(document.querySelectorAll(`${s} .line`)).map((l) => l.textContent), editorSelector);
  if (lines.includes('Groceries')) fail(`The word stayed in the text beside its table: ${JSON.stringify(lines)}`);
  await shot(page, 'toolbar-table.png');
  if ((await tables(page)).length !== 2) fail('The new note does not show its two tables');

  // "## " on a new line makes it a heading (the caret grows to the heading's line); one
  // Command-Z gives back the typed "## " as body text.
  await page.keyboard.press('Escape');
  const title = await page.locator(`${editorSelector} .line`, { hasText: 'Budget' }).boundingBox();
  await page.mouse.click(title.x + 40, title.y + title.height / 2);
  await page.keyboard.press('Meta+ArrowDown');
  await page.keyboard.press('Enter');
  await page.keyboard.type('## ');
  await page.waitForFunction((s) => {
    const caret = document.querySelector(`${s} .caret`);
    return caret && parseFloat(caret.style.height) === 24 && !document.querySelector(s).textContent.includes('##');
  }, editorSelector);
  await shot(page, 'trigger-heading.png');
  await page.keyboard.press('Meta+KeyZ');
  // (Notes selects the text an undo brings back.)
  await page.waitForFunction((s) => {
    const last = Array.from(document.querySelectorAll(`${s} .line`)).pop();
    return last?.textContent === '## ' && last.classList.contains('st-b') && document.querySelector(`${s} .selection`);
  }, editorSelector);
  await shot(page, 'trigger-undone.png');
});
console.log('notes tables test passed');
