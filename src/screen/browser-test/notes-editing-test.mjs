// Notes as a person edits in it on the screen page, keys and clicks only. A link made with ">>"
// in a new note counts as a backlink of the linked note (the launcher's badge and the panel say
// so); Notes' Search field finds a note by a word of its text, Return opens it unchanged, Escape
// ends the search; in a table's cell Escape then Backspace leaves the table and its cells; a
// click on a checklist item's circle ticks it and the store holds it; Option-Shift-Left selects
// a word, Option-Left moves by words and Command-Right to the line's end; the Edit and View menus
// draw each check mark left of its title and each key right of it; Format › Font opens its
// submenu, whose Strikethrough strikes a word through; View › Show Folders
// shows the folder list, a click on a folder lists its notes, Tab goes on to the note list and the
// editor and Shift-Tab back, a click on the account's name or below the folders gives the list the
// keys, Hide Folders hides it; Undo steps end at a format and a caret move, and each Undo and Redo
// changes what shows; Shift-Tab on a plain line types nothing; Add Link
// asks for the address, which the person types; Block Quote on the line after a quote ends the
// quote there; Tab indents a list item and the system reads its level. The status menu stays a
// little clear of the screen's right edge; Edit › Undo and Redo are enabled only with a step to
// take back or do again; list markers, checklist circles and quote bars stand inside the
// editor, left of their text, and a wrapped item's lines align with that text; the text stands
// inside the editor's inset on either side. Then
// a library Notes did not create, holding more folders than the folder list shows: the wheel
// scrolls the list to its last folder; typing into its note is refused, the banner says why
// (clear of the launcher), and the store is as it was with nothing beside it. Screenshots along
// the way.
//
//   node notes-editing-test.mjs <ondrel executable> <output folder>
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { arguments_, fail, finishSetup, kWait, launchBrowser, notesFolder, notesReady, storeNotes, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('notes-editing-test.mjs');

const editorSelector = '[role=textbox][aria-label=Note]';
const editorText = (page) => page.evaluate((s) => document.querySelector(s)?.textContent ?? '', editorSelector);
const lineTexts = (page) => page.evaluate((s) => Array.from(document.querySelectorAll(`${s} .line`)).map((l) => l.textContent), editorSelector);
// Waits until the editor's text starts with, ends with, includes or is `text`.
const waitForEditor = (page, how, text) => page.waitForFunction(({ s, how, text }) => {
  const shown = document.querySelector(s)?.textContent ?? '';
  return how === 'is' ? shown === text : shown[how](text);
}, { s: editorSelector, how, text });
const hasTable = (page, rows) => page.waitForFunction(({ s, rows }) =>
  Array.from(document.querySelectorAll(`${s} .notetable`)).some((table) => JSON.stringify(
    Array.from(table.querySelectorAll('.row')).map((row) => Array.from(row.querySelectorAll('.cell')).map((cell) => cell.innerText))) === JSON.stringify(rows)),
{ s: editorSelector, rows });

async function shot(page, name) {
  const path = join(outputFolder, name);
  await page.screenshot({ path });
  console.log(`Screenshot: ${path}`);
}

async function until(test, message) {
  const deadline = Date.now() + kWait;
  while (!test()) {
    if (Date.now() > deadline) fail(message);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The open menu `name` as drawn: each title's text stands clear of its check mark (in the gutter on
// its left) and of its key or submenu arrow, and is not cut short. Gives the checked titles.
async function menuDrawnClear(page, name) {
  const menu = page.getByRole('menu', { name, exact: true });
  await menu.waitFor({ state: 'visible' });
  const rows = await menu.evaluate((m) => Array.from(m.querySelectorAll('[role=menuitem]')).map((item) => {
    const title = item.querySelector('.c > span');
    const range = document.createRange();
    range.selectNodeContents(title);
    const box = (r) => r && (({ x, y, width, height }) => ({ x, y, width, height }))(r.getBoundingClientRect());
    return { t: title.textContent, text: box(range), mark: box(item.querySelector('.mark')), key: box(item.querySelector('.sc')),
      cut: title.scrollWidth > title.clientWidth, checked: item.getAttribute('aria-checked') === 'true' };
  }));
  const apart = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
  for (const row of rows) {
    if (row.checked !== !!row.mark) fail(`"${row.t}" in ${name} is ${row.checked ? 'checked without a mark' : 'marked unchecked'}`);
    if (row.mark && !(apart(row.mark, row.text) && row.mark.x + row.mark.width <= row.text.x))
      fail(`The check mark of "${row.t}" in ${name} is not left of its title: mark ${JSON.stringify(row.mark)}, title ${JSON.stringify(row.text)}`);
    if (row.key && !(apart(row.key, row.text) && row.text.x + row.text.width <= row.key.x))
      fail(`The key of "${row.t}" in ${name} is not right of its title: key ${JSON.stringify(row.key)}, title ${JSON.stringify(row.text)}`);
    if (row.cut) fail(`The title "${row.t}" in ${name} is cut short`);
  }
  return rows.filter((row) => row.checked).map((row) => row.t);
}

// Whether Edit › Undo and Redo are enabled, as the open Edit menu draws them ("true,false": Undo
// only); the menu is closed again with Escape.
async function undoRedo(page) {
  await page.getByRole('menubar', { name: 'Menu bar' }).getByRole('menuitem', { name: 'Edit', exact: true }).click();
  const menu = page.getByRole('menu', { name: 'Edit', exact: true });
  const enabled = [];
  for (const name of ['Undo', 'Redo'])
    enabled.push(await menu.getByRole('menuitem', { name, exact: true }).getAttribute('aria-disabled') !== 'true');
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'hidden' });
  return enabled.join(',');
}

// Each list marker and checklist circle as drawn, and each quote's bar: inside the editor's box
// and left of its line's text. Gives the faults found.
async function markersMisplaced(page) {
  return page.evaluate((s) => {
    const editor = document.querySelector(s).getBoundingClientRect();
    const textLeft = (line) => {
      const text = Array.from(line.children).find((child) => !child.classList.contains('marker'));
      return text ? text.getBoundingClientRect().left : Infinity;
    };
    const marks = Array.from(document.querySelectorAll(`${s} .marker`)).map((marker) => {
      const { left, right } = marker.getBoundingClientRect();
      return { line: marker.parentNode, what: 'marker', left, right };
    });
    for (const line of document.querySelectorAll(`${s} .line.quote`)) {
      const bar = getComputedStyle(line, '::before');
      const left = line.getBoundingClientRect().left + parseFloat(bar.left);
      marks.push({ line, what: 'quote bar', left, right: left + parseFloat(bar.width) });
    }
    return marks.flatMap(({ line, what, left, right }) => left >= editor.left && right <= textLeft(line) ? [] :
      [`"${line.textContent}": ${what} ${left}–${right}, editor from ${editor.left}, text from ${textLeft(line)}`]);
  }, editorSelector);
}

// Opens a note through Notes' search: a click in the field, a word, Return.
async function openBySearch(page, word, title) {
  const search = page.getByRole('searchbox', { name: 'Search', exact: true });
  await search.click();
  await page.keyboard.type(word);
  await page.getByRole('option', { name: title, exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.press('Enter');
  await waitForEditor(page, 'startsWith', title);
}

const home = mkdtempSync(join(outputFolder, 'home-'));
const browser = await launchBrowser();
await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
  await finishSetup(page);
  const { editor, statusItem } = await notesReady(page);
  await waitForEditor(page, 'includes', 'Welcome to Notes');
  const menuBar = page.getByRole('menubar', { name: 'Menu bar' });

  // The status menu, opened from the item at the bar's right end, stays a few points clear of the
  // screen's right edge.
  await statusItem.click();
  const statusMenu = page.getByRole('menu', { name: 'Ondrel', exact: true });
  await statusMenu.waitFor({ state: 'visible' });
  const [bar, opened] = [await menuBar.boundingBox(), await statusMenu.boundingBox()];
  const clear = bar.x + bar.width - (opened.x + opened.width);
  if (!(clear >= 4 && clear <= 10)) fail(`The status menu stands ${clear} points from the screen's right edge`);
  await shot(page, 'status-menu.png');
  await page.keyboard.press('Escape');
  await statusMenu.waitFor({ state: 'hidden' });
  // Nothing typed yet in the note Notes opened with: nothing to undo or redo in Notes' Edit menu.
  await editor.click();
  await menuBar.getByRole('menuitem', { name: 'Format', exact: true }).waitFor({ state: 'visible' });
  if (await undoRedo(page) !== 'false,false') fail('Undo or Redo is enabled on the note Notes opens with');

  // A new note linking to Pancakes with ">>": the link is Notes' own, so Pancakes has a backlink.
  await editor.click();
  await page.keyboard.press('Meta+KeyN');
  await waitForEditor(page, 'is', '');
  await page.keyboard.type('Breakfast');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Try >>Panc');
  const links = page.getByRole('listbox', { name: 'Link to Note', exact: true });
  await links.getByRole('option', { name: 'Pancakes', exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.press('Enter');
  const link = page.locator(`${editorSelector} .link`, { hasText: 'Pancakes' });
  await link.waitFor({ state: 'visible' });
  const linkBox = await link.boundingBox();
  await page.mouse.click(linkBox.x + linkBox.width / 2, linkBox.y + linkBox.height / 2);
  await waitForEditor(page, 'startsWith', 'Pancakes');
  const pancakes = await editorText(page);
  // The panel lists Breakfast as the source, and the launcher's badge counts it.
  await editor.click();
  await page.getByRole('button', { name: /^Show backlinks/ }).click();
  const source = page.getByRole('button', { name: 'Breakfast', exact: true });
  try {
    await source.waitFor({ state: 'visible', timeout: kWait });
  } catch (error) {
    await shot(page, 'backlinks-failure.png');
    const found = storeNotes(home).flatMap((n) => n.runs.filter((r) => r.link).map((r) => r.link));
    fail(`The note linked with ">>" has no backlink; the store's links: ${JSON.stringify(found)}`);
  }
  await page.waitForTimeout(500);  // the card's opening motion, for the picture only
  await shot(page, 'note-link-backlink.png');
  // The source opens Breakfast; its link back to Pancakes, where the launcher's badge counts it.
  await source.click({ force: true });
  await waitForEditor(page, 'startsWith', 'Breakfast');
  const breakfast = await editorText(page);
  const again = await link.boundingBox();
  await page.mouse.click(again.x + again.width / 2, again.y + again.height / 2);
  await waitForEditor(page, 'startsWith', 'Pancakes');
  await editor.click();
  await page.getByRole('button', { name: 'Show backlinks (1)', exact: true }).waitFor({ state: 'visible' });

  // Search by a word of a note's text: the list narrows to it, Return opens it unchanged, and
  // the typed word never reached the note that was open.
  const search = page.getByRole('searchbox', { name: 'Search', exact: true });
  await search.click();
  await page.keyboard.type('try');
  await page.getByRole('option', { name: 'Pancakes', exact: true }).waitFor({ state: 'hidden' });
  await page.getByRole('option', { name: 'Breakfast', exact: true }).waitFor({ state: 'visible' });
  if (await editorText(page) !== pancakes) fail(`The search's keys reached the note: ${await editorText(page)}`);
  await shot(page, 'search-results.png');
  await page.keyboard.press('Enter');
  await waitForEditor(page, 'startsWith', 'Breakfast');
  if (await editorText(page) !== breakfast) fail(`The note opened from the search changed: ${await editorText(page)}`);
  // Escape ends a search: the field is empty again and the folder's notes are back.
  await search.click();
  await page.keyboard.type('zzzz');
  await page.getByRole('option', { name: 'Breakfast', exact: true }).waitFor({ state: 'hidden' });
  await page.keyboard.press('Escape');
  await page.getByRole('option', { name: 'Breakfast', exact: true }).waitFor({ state: 'visible' });
  if ((await search.textContent()).includes('zzzz')) fail('Escape left the search text');

  // A table cell, Escape, Backspace: the table stays with its cells (the first Backspace only
  // selects it).
  await openBySearch(page, 'Revenue', 'Quarterly numbers');
  const quarterly = [['Quarter', 'Revenue'], ['Q1', '120'], ['Q2', '135']];
  await hasTable(page, quarterly);
  const cell = page.locator(`${editorSelector} .notetable .cell`, { hasText: 'Q1' });
  const cellBox = await cell.boundingBox();
  await page.mouse.click(cellBox.x + cellBox.width / 2, cellBox.y + cellBox.height / 2);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Backspace');
  await page.waitForFunction((s) => document.querySelector(`${s} .selection`), editorSelector);
  await hasTable(page, quarterly);
  await shot(page, 'table-selected.png');
  await page.keyboard.press('ArrowRight');

  // A click on a checklist item's circle ticks it; the store holds the tick.
  await openBySearch(page, 'Eggs', 'Groceries');
  const eggs = page.locator(`${editorSelector} .line`, { hasText: 'Eggs' }).locator('.marker.box');
  if (await eggs.evaluate((m) => m.classList.contains('checked'))) fail('Eggs starts ticked');
  const circle = await eggs.boundingBox();
  await page.mouse.click(circle.x + circle.width / 2, circle.y + circle.height / 2);
  await page.locator(`${editorSelector} .line`, { hasText: 'Eggs' }).locator('.marker.box.checked').waitFor({ state: 'visible' });
  await until(() => storeNotes(home).some((n) => n.text.includes('Eggs') && n.at(n.text.indexOf('Eggs')).done),
    'The tick did not reach the store');
  await shot(page, 'checklist-ticked.png');
  const misplaced = await markersMisplaced(page);
  if (misplaced.length) fail(`Checklist circles outside the editor's text area: ${misplaced.join('; ')}`);
  // The tick is a step to undo, with nothing to redo.
  if (await undoRedo(page) !== 'true,false') fail('Undo and Redo after a tick are not Undo alone');

  // View › Show Folders: the folder list shows the account's folders; a click on one lists its
  // notes and opens the newest; Hide Folders takes the list away again.
  const folderList = page.getByRole('listbox', { name: 'Folders', exact: true });
  const noteList = page.getByRole('listbox', { name: 'Notes', exact: true });
  await menuBar.getByRole('menuitem', { name: 'Edit', exact: true }).click();
  await menuDrawnClear(page, 'Edit');
  await menuBar.getByRole('menuitem', { name: 'View', exact: true }).click();
  const checked = await menuDrawnClear(page, 'View');
  if (JSON.stringify(checked) !== JSON.stringify(['as List'])) fail(`View checks ${JSON.stringify(checked)}, not "as List"`);
  await shot(page, 'view-menu.png');
  await page.getByRole('menuitem', { name: 'Show Folders', exact: true }).click();
  await folderList.waitFor({ state: 'visible' });
  for (const name of ['Notes', 'Recipes', 'Work', 'Projects', 'Recently Deleted'])
    await folderList.getByRole('option', { name, exact: true }).waitFor({ state: 'visible' });
  const recipes = await folderList.getByRole('option', { name: 'Recipes', exact: true }).boundingBox();
  await page.mouse.click(recipes.x + recipes.width / 2, recipes.y + recipes.height / 2);
  await folderList.getByRole('option', { name: 'Recipes', exact: true, selected: true }).waitFor({ state: 'visible' });
  await noteList.getByRole('option', { name: 'Pancakes', exact: true }).waitFor({ state: 'visible' });
  await noteList.getByRole('option', { name: 'Groceries', exact: true }).waitFor({ state: 'hidden' });
  await waitForEditor(page, 'startsWith', 'Pancakes');
  // The columns stand side by side: folders, notes, the note.
  const [folderBox, listBox, editorBox] = [await folderList.boundingBox(), await noteList.boundingBox(), await editor.boundingBox()];
  if (!(folderBox.x + folderBox.width <= listBox.x + 1 && listBox.x + listBox.width <= editorBox.x + 1))
    fail(`The folder list is not left of the notes: ${JSON.stringify({ folderBox, listBox, editorBox })}`);
  await shot(page, 'folders-shown.png');
  const notesFolderRow = await folderList.getByRole('option', { name: 'Notes', exact: true }).boundingBox();
  await page.mouse.click(notesFolderRow.x + notesFolderRow.width / 2, notesFolderRow.y + notesFolderRow.height / 2);
  await noteList.getByRole('option', { name: 'Groceries', exact: true }).waitFor({ state: 'visible' });
  // Tab from the folder list: the note list's selection is emphasized instead of the folder's,
  // Down then moves in the note list and the folder stays; Tab again puts the caret in the note.
  // Shift-Tab in the note list goes back: the folder's selection is emphasized again and Down
  // moves to Recipes.
  const selectedNote = () => noteList.getByRole('option', { selected: true }).getAttribute('aria-label');
  const keysIn = (label) => page.waitForFunction((label) => ['Folders', 'Notes'].every((list) =>
    document.querySelector(`[role=listbox][aria-label=${list}]`)?.classList.contains('focus') === (list === label)), label);
  const listed = await selectedNote();
  await keysIn('Folders');
  await page.keyboard.press('Tab');
  await keysIn('Notes');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(({ s, listed }) => document.querySelector(`${s} [aria-selected=true]`)?.getAttribute('aria-label') !== listed,
    { s: '[role=listbox][aria-label=Notes]', listed });
  if (!await folderList.getByRole('option', { name: 'Notes', exact: true, selected: true }).count())
    fail('Tab left the keys in the folder list: Down moved to another folder');
  await page.keyboard.press('Tab');
  await page.waitForFunction((s) => document.querySelector(`${s} .caret`), editorSelector);
  await keysIn(null);
  const noteRow = await noteList.getByRole('option', { selected: true }).boundingBox();
  await page.mouse.click(noteRow.x + noteRow.width / 2, noteRow.y + noteRow.height / 2);
  await keysIn('Notes');
  await page.keyboard.press('Shift+Tab');
  await keysIn('Folders');
  await page.keyboard.press('ArrowDown');
  await folderList.getByRole('option', { name: 'Recipes', exact: true, selected: true }).waitFor({ state: 'visible' });
  // A click on the account's name, or below the last folder, gives the folder list the keys as
  // a click on a folder does: Tab then goes on to the note list and types nothing into the note.
  const sidebarSpots = { 'the account\'s name': await folderList.getByText('iCloud', { exact: true }).boundingBox(),
    'the list below its folders': { x: folderBox.x, y: folderBox.y + folderBox.height - 24, width: folderBox.width, height: 16 } };
  for (const [spot, box] of Object.entries(sidebarSpots)) {
    await editor.click();
    await keysIn(null);
    const before = await editorText(page);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await keysIn('Folders').catch(() => fail(`A click on ${spot} left the keys where they were`));
    await page.keyboard.press('Tab');
    await keysIn('Notes');
    if (await editorText(page) !== before) fail(`Tab after a click on ${spot} typed into the note`);
  }
  await page.mouse.click(notesFolderRow.x + notesFolderRow.width / 2, notesFolderRow.y + notesFolderRow.height / 2);
  await noteList.getByRole('option', { name: 'Groceries', exact: true }).waitFor({ state: 'visible' });
  await menuBar.getByRole('menuitem', { name: 'View', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Hide Folders', exact: true }).click();
  await folderList.waitFor({ state: 'hidden' });
  await editor.click();

  // Undo and Redo follow the note's steps: neither in a new note, Undo after typing, Redo after
  // an undo.
  await page.keyboard.press('Meta+KeyN');
  await waitForEditor(page, 'is', '');
  if (await undoRedo(page) !== 'false,false') fail('Undo or Redo is enabled in a new note');
  await page.keyboard.type('Undone');
  await waitForEditor(page, 'is', 'Undone');
  if (await undoRedo(page) !== 'true,false') fail('Undo and Redo after typing are not Undo alone');
  await page.keyboard.press('Meta+KeyZ');
  await waitForEditor(page, 'is', '');
  if (await undoRedo(page) !== 'false,true') fail('Undo and Redo after an undo are not Redo alone');
  await page.keyboard.press('Meta+Shift+KeyZ');
  await waitForEditor(page, 'is', 'Undone');
  // A checklist item long enough to wrap: its circle inside the editor, its second line starting
  // where its text does.
  await page.keyboard.press('Enter');
  await menuBar.getByRole('menuitem', { name: 'Format', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Checklist', exact: true }).click();
  const long = 'Pack the tent and the stove and the lamp and enough water for two days on the hill, then check the map twice';
  await page.keyboard.type(long + ' before leaving');
  await waitForEditor(page, 'endsWith', 'before leaving');
  const wrapped = await page.evaluate((s) => Array.from(document.querySelectorAll(`${s} .line`)).slice(1).map((line) => {
    const text = Array.from(line.children).find((child) => !child.classList.contains('marker'));
    return Math.round(text.getBoundingClientRect().left);
  }), editorSelector);
  if (wrapped.length < 2 || new Set(wrapped).size !== 1) fail(`The wrapped checklist item's lines do not start where its text does: ${JSON.stringify(wrapped)}`);
  const misplacedTyped = await markersMisplaced(page);
  if (misplacedTyped.length) fail(`A typed checklist item's circle is outside the editor's text area: ${misplacedTyped.join('; ')}`);
  // The text and its markers stand inside the editor's inset: clear of the divider on the left,
  // the wrapped item clear of the window's edge on the right.
  const inset = await page.evaluate((s) => {
    const editor = document.querySelector(s).getBoundingClientRect();
    const boxes = Array.from(document.querySelectorAll(`${s} .line`)).map((line) => {
      const range = document.createRange();
      range.selectNodeContents(line);
      return range.getBoundingClientRect();
    }).filter((box) => box.width > 0);
    return { left: Math.min(...boxes.map((b) => b.left)) - editor.left, right: editor.right - Math.max(...boxes.map((b) => b.right)) };
  }, editorSelector);
  if (!(inset.left >= 12 && inset.right >= 12)) fail(`The note's text reaches the editor's sides: ${JSON.stringify(inset)} points clear`);
  await shot(page, 'checklist-wrapped.png');

  // Undo steps as a Mac's text view makes them, each Undo and Redo changing what shows: the
  // typing (its Return included) after the caret went left and back, the checklist made on the
  // empty last line (its circle drawn there), the typing in it; Backspace at the note's start,
  // which deletes nothing, is no step.
  await page.keyboard.press('Meta+KeyN');
  await waitForEditor(page, 'is', '');
  await page.keyboard.type('Steps');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.type(' two');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Meta+KeyL');
  await page.keyboard.type('task');
  await page.keyboard.press('Meta+ArrowUp');
  await page.keyboard.press('Backspace');
  // The lines as drawn, a checklist circle as "[] ".
  const stepShows = (expected, after) => page.waitForFunction(({ s, expected }) => Array.from(document.querySelectorAll(`${s} .line`)).map((line) =>
    (line.querySelector('.marker.box') ? '[] ' : '') + Array.from(line.childNodes).filter((n) => !n.classList?.contains('marker')).map((n) => n.textContent).join('')).join('|') === expected,
  { s: editorSelector, expected }, { timeout: kWait }).catch(async () => fail(`After ${after} the note shows ${JSON.stringify(await lineTexts(page))} ` +
    `with ${await page.locator(`${editorSelector} .marker.box`).count()} circles, not ${JSON.stringify(expected)}`));
  const steps = ['', 'Steps', 'Steps two|', 'Steps two|[] ', 'Steps two|[] task'];
  await stepShows(steps[4], 'typing');
  for (let i = 3; i >= 0; i--) {
    await page.keyboard.press('Meta+KeyZ');
    await stepShows(steps[i], `Undo ${4 - i}`);
  }
  if (await undoRedo(page) !== 'false,true') fail('Undo is still enabled with every step taken back');
  for (let i = 1; i <= 4; i++) {
    await page.keyboard.press('Meta+Shift+KeyZ');
    await stepShows(steps[i], `Redo ${i}`);
  }
  if (await undoRedo(page) !== 'true,false') fail('Redo is still enabled with every step done again');
  // Shift-Tab on a line that is no list item types nothing (the back-tab), where Tab types a tab.
  await page.keyboard.press('Meta+ArrowUp');
  await page.keyboard.press('Meta+ArrowRight');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.type('!');
  await page.keyboard.press('Tab');
  await page.keyboard.type('?');
  await waitForEditor(page, 'includes', '?');
  if ((await lineTexts(page))[0] !== 'Steps two!\t?') fail(`Shift-Tab and Tab on a plain line typed ${JSON.stringify((await lineTexts(page))[0])}`);

  // Word and line movement in a new note.
  await page.keyboard.press('Meta+KeyN');
  await waitForEditor(page, 'is', '');
  await page.keyboard.type('Moves');
  await page.keyboard.press('Enter');
  await page.keyboard.type('alpha beta gamma');
  await page.keyboard.press('Alt+Shift+ArrowLeft');
  await page.waitForFunction((s) => document.querySelector(`${s} .selection`), editorSelector);
  await shot(page, 'word-selected.png');
  // Format › Font opens its submenu beside the Format menu; its Strikethrough, which has no key,
  // strikes the selected word through.
  await menuBar.getByRole('menuitem', { name: 'Format', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Font', exact: true }).click();
  await menuDrawnClear(page, 'Font');
  const [formatMenu, fontMenu] = [await page.getByRole('menu', { name: 'Format', exact: true }).boundingBox(),
    await page.getByRole('menu', { name: 'Font', exact: true }).boundingBox()];
  if (fontMenu.x < formatMenu.x + formatMenu.width - 8) fail(`The Font menu is not beside Format: ${JSON.stringify({ formatMenu, fontMenu })}`);
  await shot(page, 'font-submenu.png');
  await page.getByRole('menuitem', { name: 'Strikethrough', exact: true }).click();
  await page.waitForFunction((s) => Array.from(document.querySelectorAll(`${s} .line span`)).some((piece) =>
    piece.textContent === 'gamma' && getComputedStyle(piece).textDecorationLine.includes('line-through')), editorSelector);
  if (await page.getByRole('menu').count()) fail('A menu stays open after Strikethrough');
  await page.keyboard.type('X');
  await waitForEditor(page, 'endsWith', 'alpha beta X');
  await page.keyboard.press('Alt+ArrowLeft');
  await page.keyboard.press('Alt+ArrowLeft');
  await page.keyboard.type('Y');
  await waitForEditor(page, 'endsWith', 'alpha Ybeta X');
  await page.keyboard.press('Meta+ArrowRight');
  await page.keyboard.type('Z');
  await waitForEditor(page, 'endsWith', 'alpha Ybeta XZ');

  // Add Link: the sheet asks for the address, the person types it and presses OK.
  await page.keyboard.press('Enter');
  await page.keyboard.type('Read the docs');
  await page.keyboard.press('Alt+Shift+ArrowLeft');
  await menuBar.getByRole('menuitem', { name: 'Edit', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Add Link…', exact: true }).click();
  const address = page.getByRole('textbox', { name: 'Link address', exact: true });
  await address.waitFor({ state: 'visible' });
  await page.keyboard.type('example.com/docs');
  await shot(page, 'link-sheet.png');
  await page.getByRole('button', { name: 'OK', exact: true }).click();
  await address.waitFor({ state: 'hidden' });
  const docs = page.locator(`${editorSelector} .link`, { hasText: 'docs' });
  await docs.waitFor({ state: 'visible' });
  if (await docs.getAttribute('title') !== 'https://example.com/docs') fail(`The link goes to ${await docs.getAttribute('title')}`);
  if ((await lineTexts(page)).at(-1) !== 'Read the docs') fail('Add Link changed the text');

  // A quote of two lines, ended with Format › Block Quote on the empty line after it: the line
  // typed there is no longer quoted, on the page and in the store.
  const quoted = (text) => page.locator(`${editorSelector} .line.quote`, { hasText: text });
  // The empty last line is drawn in the style typed there: each step waits for what it drew.
  const quotedLines = (count) => page.waitForFunction(({ s, count }) =>
    document.querySelectorAll(`${s} .line.quote`).length === count, { s: editorSelector, count });
  await page.keyboard.press('Enter');
  await menuBar.getByRole('menuitem', { name: 'Format', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Block Quote', exact: true }).click();
  await quotedLines(1);
  await page.keyboard.type('Quoted one');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Quoted two');
  await page.keyboard.press('Enter');
  await quotedLines(3);
  await menuBar.getByRole('menuitem', { name: 'Format', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Block Quote', exact: true }).click();
  await quotedLines(2).catch(() => fail('Block Quote on the line after a quote left that line quoted'));
  await page.keyboard.type('Said after');
  await waitForEditor(page, 'endsWith', 'Said after');
  await quoted('Quoted two').waitFor({ state: 'visible' });
  if (await quoted('Said after').count()) fail('Block Quote on the line after a quote left it quoted');
  const misplacedBars = await markersMisplaced(page);
  if (misplacedBars.length) fail(`A quote's bar is outside the editor's text area: ${misplacedBars.join('; ')}`);
  await until(() => storeNotes(home).some((n) => n.text.includes('Said after') && n.at(n.text.indexOf('Quoted one')).quote &&
    !n.at(n.text.indexOf('Said after')).quote), 'The quote\'s end did not reach the store');

  // A list typed in a new note, Tab and Shift-Tab: the indented items are drawn a level in, the
  // store holds their level, and the system's Markdown copy nests them.
  await page.keyboard.press('Meta+KeyN');
  await waitForEditor(page, 'is', '');
  await page.keyboard.type('Packing');
  await page.keyboard.press('Enter');
  await menuBar.getByRole('menuitem', { name: 'Format', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Bulleted List', exact: true }).click();
  await page.keyboard.type('Clothes');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  // The new item, still empty, shows its bullet a level in at once.
  await page.waitForFunction((s) => {
    const markers = Array.from(document.querySelectorAll(`${s} .line .marker`));
    const last = markers.at(-1);
    return markers.length === 2 && last.parentNode.textContent === '•' &&
      last.getBoundingClientRect().left - markers[0].getBoundingClientRect().left >= 20;
  }, editorSelector);
  await page.keyboard.type('Socks');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Shirts');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.type('Books');
  await waitForEditor(page, 'endsWith', 'Books');
  const typed = await lineTexts(page);
  if (JSON.stringify(typed) !== JSON.stringify(['Packing', '•Clothes', '•Socks', '•Shirts', '•Books'])) fail(`The list is not as typed: ${JSON.stringify(typed)}`);
  const placed = await page.evaluate((s) => Object.fromEntries(Array.from(document.querySelectorAll(`${s} .line`)).map((line) => {
    const marker = line.querySelector('.marker');
    return [line.textContent.replace(marker?.textContent ?? '', ''), {
      text: Math.round(line.getBoundingClientRect().left),
      marker: marker ? Math.round(marker.getBoundingClientRect().left) : null,
    }];
  })), editorSelector);
  for (const item of ['Socks', 'Shirts']) {
    for (const part of ['text', 'marker']) {
      const inward = placed[item]?.[part] - placed.Clothes?.[part];
      if (!(inward >= 20)) fail(`${item}'s ${part} is not drawn a level in from Clothes': ${JSON.stringify(placed)}`);
    }
  }
  if (placed.Books?.marker !== placed.Clothes?.marker) fail(`Books is not back at the top level: ${JSON.stringify(placed)}`);
  const misplacedBullets = await markersMisplaced(page);
  if (misplacedBullets.length) fail(`A bullet is outside the editor's text area: ${misplacedBullets.join('; ')}`);
  await shot(page, 'list-levels.png');
  await until(() => storeNotes(home).some((n) => n.text.includes('Socks') && n.at(n.text.indexOf('Socks')).indent === 1 &&
    n.at(n.text.indexOf('Shirts')).indent === 1 && !n.at(n.text.indexOf('Books')).indent), 'The levels did not reach the store');
  // The system's Markdown copy of the note, pasted into another note: the items a level in are
  // nested under Clothes.
  await editor.click();
  await page.keyboard.press('Meta+KeyK');
  await page.getByText('Copy Note as Markdown', { exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.type('copy note as markdown');
  await page.getByText('Ready', { exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.press('Enter');
  await page.getByText('Copied Markdown', { exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.press('Meta+KeyN');
  await waitForEditor(page, 'is', '');
  await page.keyboard.press('Meta+KeyV');
  await waitForEditor(page, 'includes', 'Books');
  const copied = (await lineTexts(page)).filter((line) => line.trim());
  const nested = ['# Packing', '- Clothes', '  - Socks', '  - Shirts', '- Books'];
  if (JSON.stringify(copied) !== JSON.stringify(nested)) fail(`The Markdown copy does not nest the list: ${JSON.stringify(copied)}`);
});

// A library Notes did not create (the same notes, without Notes' mark and out of its journal
// mode): its note refuses the keys, the banner says so, and the file stays as it was.
const foreign = mkdtempSync(join(outputFolder, 'foreign-'));
const store = join(foreign, 'NoteStore.sqlite');
copyFileSync(join(notesFolder(home), 'NoteStore.sqlite'), store);
execFileSync('sqlite3', [store, 'PRAGMA application_id = 0;']);
// More folders of the iCloud account than the folder list holds.
const folderRows = Array.from({ length: 30 }, (_, i) => `Folder ${String(i + 1).padStart(2, '0')}`);
execFileSync('sqlite3', [store, folderRows.map((title, i) =>
  'INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, ZTITLE2, ZOWNER, ZFOLDERTYPE, ZMARKEDFORDELETION, ZIDENTIFIER) ' +
  `VALUES (${9100 + i}, 15, '${title}', (SELECT MIN(Z_PK) FROM ZICCLOUDSYNCINGOBJECT WHERE ZNAME = 'iCloud'), 0, 0, 'FOLDER-${9100 + i}');`).join('\n')]);
const hash = () => createHash('sha256').update(readFileSync(store)).digest('hex');
const before = hash();
const otherHome = mkdtempSync(join(outputFolder, 'home-'));
mkdirSync(otherHome, { recursive: true });
await withOndrel({ ondrel, outputFolder, home: otherHome, browser, args: ['--notes-store', store] }, async ({ page }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  const banner = page.locator('[role=status]', { hasText: 'This note can’t be changed' });
  await banner.waitFor({ state: 'visible' });
  await page.waitForFunction((s) => /\S/.test(document.querySelector(s)?.textContent ?? ''), editorSelector);
  const text = await editorText(page);
  await editor.click();
  await page.keyboard.type('refused');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(300);  // no state to wait for: nothing is to change
  if (await editorText(page) !== text) fail(`The read-only note took the keys: ${await editorText(page)}`);
  if (await page.locator('[role=status]', { hasText: 'can’t be changed' }).count() !== 1) fail('The banner is said more than once');
  // The launcher's capsule stands clear of the banner's message.
  const assistant = page.getByRole('button', { name: /^Open the AI assistant for this note/ });
  await assistant.waitFor({ state: 'visible' });
  const [b, a] = [await banner.boundingBox(), await assistant.boundingBox()];
  if (a.y < b.y + b.height && b.y < a.y + a.height && a.x < b.x + b.width && b.x < a.x + a.width)
    fail(`The launcher covers the banner: ${JSON.stringify({ banner: b, launcher: a })}`);
  await shot(page, 'read-only-refused.png');
  // The folder list holds more folders than it shows: the wheel over it brings the last one
  // whole into view, inside the list.
  await page.getByRole('menubar', { name: 'Menu bar' }).getByRole('menuitem', { name: 'View', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Show Folders', exact: true }).click();
  const folders = page.getByRole('listbox', { name: 'Folders', exact: true });
  await folders.getByRole('option', { name: 'Folder 01', exact: true }).waitFor({ state: 'visible' });
  const list = await folders.boundingBox();
  await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
  await page.mouse.wheel(0, 4000);
  const last = folders.getByRole('option', { name: 'Folder 30', exact: true });
  await last.waitFor({ state: 'visible' });
  const lastBox = await last.boundingBox();
  if (!(lastBox.y >= list.y && lastBox.y + lastBox.height <= list.y + list.height + 0.5))
    fail(`The last folder is not whole inside the list: ${JSON.stringify({ list, lastBox })}`);
  await shot(page, 'folders-scrolled.png');
});
if (hash() !== before) fail('The read-only store changed');
for (const beside of ['-wal', '-shm', '-journal']) {
  if (existsSync(store + beside)) fail(`A ${beside} file was left beside the read-only store`);
}
await browser.close();
rmSync(home, { recursive: true, force: true });
rmSync(otherHome, { recursive: true, force: true });
rmSync(foreign, { recursive: true, force: true });
console.log('notes editing test passed');
