// Backlinks and the outline of the open note as a person uses them on the screen page: a link to
// "Welcome to Notes" is written into "Groceries" (typed, selected, Edit > Add Link…); in "Welcome
// to Notes" the launcher's backlinks button opens the panel beside the capsule, which lists
// Groceries, and a click on it opens that note in Notes. Then the outline: the table-of-contents
// button lists the note's title and heading, a click on the heading puts the caret there (a typed
// letter lands at the heading's start). The launcher's badge and the outline follow the note in
// front: after following a backlink, and after a click in the note list while the editor has the
// focus. A subheading made under the heading gives the heading a chevron one level in; a click on
// it collapses the heading. Then the same library as an older Notes leaves it (columns named
// otherwise): Notes' banner, quick open and backlinks each say that its version is not supported,
// and the open note and its outline still show. Screenshots of the panels.
//
//   node backlinks-toc-test.mjs <ondrel executable> <output folder>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  arguments_, clickDrawn, fail, finishSetup, kWait, launchBrowser, notesReady, storeBodies, waitForStoreBody, withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('backlinks-toc-test.mjs');

function noteIdentifier(home, title) {
  const store = join(home, 'Library', 'Group Containers', 'group.com.apple.notes', 'NoteStore.sqlite');
  return execFileSync('sqlite3', ['-readonly', store,
    `SELECT ZIDENTIFIER FROM ZICCLOUDSYNCINGOBJECT WHERE ZTITLE1 = '${title}'`], { encoding: 'utf8' }).trim();
}

const editorText = (page) => page.evaluate(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent ?? '');

const home = mkdtempSync(join(outputFolder, 'home-'));
// One browser for both runs; a failure ends the process, and Chromium with it.
const browser = await launchBrowser();
await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  const notesList = (title) => page.getByRole('option', { name: title, exact: true });

  // The link, written as a user would: its address typed on a line of its own, selected with
  // Shift-Left, made a link with Edit > Add Link… (the link sheet offers the selected address).
  const link = `applenotes://showNote?identifier=${noteIdentifier(home, 'Welcome to Notes')}`;
  await notesList('Groceries').click();
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Groceries'));
  await editor.click();
  await page.keyboard.press('Enter');
  await page.keyboard.type(link);
  for (let i = 0; i < link.length; i++) await page.keyboard.press('Shift+ArrowLeft');
  const menuBar = page.getByRole('menubar', { name: 'Menu bar' });
  await menuBar.getByRole('menuitem', { name: 'Edit', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Add Link…', exact: true }).click();
  // Notes' link sheet offers the selected address; Return takes it.
  const address = page.getByRole('textbox', { name: 'Link address', exact: true });
  await address.waitFor({ state: 'visible' });
  await page.keyboard.press('Enter');
  await address.waitFor({ state: 'hidden' });

  // In the linked note the launcher's backlinks button opens the panel with Groceries in it. The
  // list is focused first (a click on the open note), so the move to the other note is one Ondrel
  // hears of and the index is built again.
  await notesList('Groceries').click();
  await page.waitForTimeout(300);
  await notesList('Welcome to Notes').click();
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith('Welcome to Notes'));
  await editor.click();
  const backlinksButton = page.getByRole('button', { name: /^Show backlinks/ });
  await backlinksButton.click();
  await page.getByText('Backlinks', { exact: true }).waitFor({ state: 'visible' });
  const source = page.getByRole('button', { name: 'Groceries', exact: true });
  try {
    await source.waitFor({ state: 'visible', timeout: kWait });
  } catch (error) {
    await page.screenshot({ path: join(outputFolder, 'backlinks-failure.png') });
    fail(`No source in the panel; the Groceries note reads: ${JSON.stringify(storeBodies(home).filter((b) => b.includes('Groceries')))}`);
  }
  await page.waitForTimeout(500);  // the card's opening motion, for the picture only
  await page.screenshot({ path: join(outputFolder, 'backlinks-panel.png') });
  await source.click({ force: true });
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith('Groceries'));
  await source.waitFor({ state: 'detached' });
  // The badge follows the note the backlink opened: Groceries has no backlinks, so no count.
  await editor.click();
  await page.getByRole('button', { name: 'Show backlinks', exact: true }).waitFor({ state: 'visible' });

  // The outline of "Welcome to Notes": its title and its heading; a click on the heading puts the
  // caret at its start.
  await notesList('Welcome to Notes').click();
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith('Welcome to Notes'));
  await editor.click();
  await page.getByRole('button', { name: 'Show table of contents', exact: true }).click();
  const heading = page.getByRole('button', { name: 'Getting started', exact: true });
  await heading.waitFor({ state: 'visible' });
  await page.getByText('Table of Contents', { exact: true }).waitFor({ state: 'visible' });
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(outputFolder, 'outline-panel.png') });
  await heading.click({ force: true });
  await heading.waitFor({ state: 'detached' });
  await page.keyboard.type('#');
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('#Getting started'));
  const text = await editorText(page);
  if (!text.includes('Welcome to Notes')) fail(`The note changed unexpectedly: ${text}`);
  // Notes saves the typed "#" once the keys pause (a second later), moves the note to the top of
  // its list and announces the list's selected row anew, which Ondrel takes for a possible change
  // of note and closes the outline. Until then the next steps would race that save: the outline
  // opened again closes under the test, and a row clicked moves before the press lands.
  await page.waitForFunction(() => {
    const top = (title) => document.querySelector(`[role=option][aria-label="${title}"]`)?.getBoundingClientRect().top;
    return top('Welcome to Notes') < top('Groceries');
  });

  // With the outline open and the editor focused, a click on another note in the list: the
  // outline of the note that was open goes, and the next one is the new note's.
  await editor.click();
  await page.getByRole('button', { name: 'Show table of contents', exact: true }).click();
  try {
    await page.getByRole('button', { name: '#Getting started', exact: true }).waitFor({ state: 'visible', timeout: kWait });
  } catch (error) {
    // The picture says whether the outline opened at all.
    await page.screenshot({ path: join(outputFolder, 'outline-again-failure.png') });
    fail(`The outline opened again does not show the edited heading; the note reads: ${JSON.stringify(await editorText(page))}`);
  }
  await notesList('Groceries').click();
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith('Groceries'));
  await page.getByRole('button', { name: '#Getting started', exact: true }).waitFor({ state: 'detached' });
  await editor.click();
  await page.getByRole('button', { name: 'Show table of contents', exact: true }).click();
  await page.getByRole('button', { name: 'Groceries', exact: true }).waitFor({ state: 'visible' });
  if (await page.getByRole('button', { name: '#Getting started', exact: true }).count()) fail('The outline still shows the note before');

  // A subheading under the heading of "Welcome to Notes", made with Format › Subheading, so that
  // the outline has an entry with a chevron one level in; the store holds it before Ondrel ends.
  await notesList('Welcome to Notes').click();
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith('Welcome to Notes'));
  const before = storeBodies(home).find((b) => b.includes('Write anything here'));
  await clickDrawn(editor.locator('.line', { hasText: 'Write anything here' }));
  await menuBar.getByRole('menuitem', { name: 'Format', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Subheading', exact: true }).click();
  await waitForStoreBody(home, (b) => b.includes('Write anything here') && b !== before, 'The subheading was not saved');
});

// The outline of a heading with a subheading under it: the heading's chevron, drawn one level in,
// collapses the heading where a click on it lands (not the row it stands on, which would open the
// heading and close the outline).
await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
  const { editor } = await notesReady(page);
  await page.getByRole('option', { name: 'Welcome to Notes', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith('Welcome to Notes'));
  await editor.click();
  await page.getByRole('button', { name: 'Show table of contents', exact: true }).click();
  const subheading = page.getByRole('button', { name: /^Write anything here/ });
  await subheading.waitFor({ state: 'visible' });
  const chevrons = page.getByRole('button', { name: 'Collapse', exact: true });
  await page.waitForFunction(() => document.querySelectorAll('[role=button][aria-label=Collapse]').length === 2);
  await page.waitForTimeout(500);  // the card's opening motion, for the picture only
  await page.screenshot({ path: join(outputFolder, 'outline-nested.png') });
  // The heading's chevron (the title's is first), clicked with the mouse in the middle of what
  // the page draws for it.
  await clickDrawn(chevrons.nth(1));
  await subheading.waitFor({ state: 'detached' });
  if (!await page.getByRole('button', { name: 'Expand', exact: true }).count()) fail('The click on the heading\'s chevron did not collapse it');
  await page.getByRole('button', { name: '#Getting started', exact: true }).waitFor({ state: 'visible' });
  await page.waitForTimeout(500);  // the chevron's turn, for the picture only
  await page.screenshot({ path: join(outputFolder, 'outline-collapsed.png') });
});

// The library as an older Notes leaves it: the note's account and creation date under other
// column names.
const store = join(home, 'Library', 'Group Containers', 'group.com.apple.notes', 'NoteStore.sqlite');
execFileSync('sqlite3', [store,
  'ALTER TABLE ZICCLOUDSYNCINGOBJECT RENAME COLUMN ZACCOUNT7 TO ZACCOUNT2; ' +
  'ALTER TABLE ZICCLOUDSYNCINGOBJECT RENAME COLUMN ZCREATIONDATE3 TO ZCREATIONDATE1;']);
await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
  const { editor } = await notesReady(page);
  const sentence = 'This Apple Notes database version is not supported.';
  // Notes says so in its banner, and shows the note it opened with its text.
  await page.locator('[role=status]', { hasText: sentence }).waitFor({ state: 'visible' });
  await page.waitForFunction(() => /\S/.test(document.querySelector('[role=textbox][aria-label=Note] .line')?.textContent ?? ''));
  const title = await page.evaluate(() => document.querySelector('[role=textbox][aria-label=Note] .line').textContent);
  // The outline of the open note still shows its title.
  await editor.click();
  await page.getByRole('button', { name: 'Show table of contents', exact: true }).click();
  await page.getByRole('button', { name: title, exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await page.getByText('Table of Contents', { exact: true }).waitFor({ state: 'hidden' });
  // Quick open says the same sentence instead of the store's own words.
  await editor.click();
  await page.keyboard.press('Meta+KeyO');
  const panel = page.getByRole('group', { name: 'Quick Open', exact: true });
  await panel.getByText(sentence, { exact: true }).waitFor({ state: 'visible' });
  if (await panel.getByText(/no such column/).count()) fail('Quick open shows the store\'s own words');
  await page.screenshot({ path: join(outputFolder, 'older-library-quick-open.png') });
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'hidden' });
  // Backlinks say that this version has none, not that no note is selected.
  await editor.click();
  await page.getByRole('button', { name: /^Show backlinks/ }).click();
  await page.getByText('This Apple Notes database version does not support backlinks yet.', { exact: true }).waitFor({ state: 'visible' });
  if (await page.getByText('Select a note in Apple Notes first.').count()) fail('Backlinks ask for a selected note');
  await page.waitForTimeout(500);  // the card's opening motion, for the picture only
  await page.screenshot({ path: join(outputFolder, 'older-library-backlinks.png') });
});
await browser.close();
rmSync(home, { recursive: true, force: true });
console.log('backlinks and table of contents test passed');
