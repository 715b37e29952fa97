// Slash commands and typing triggers as a person uses them on the screen page: "/" typed in the
// Notes editor brings the list up beside the caret, "da" narrows it to the date rows, Down and
// Return insert today's date where the slash was; "# " and a word on a new line make a title.
// Then Settings: the Templates pane offers its folder, and with "Enable Slash command" switched
// off in the Slash command pane, "/da" and Return stay typed text.
//
//   node triggers-slash-test.mjs <ondrel executable> <output folder>
//
// Every wait is for a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, storeBodies, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('triggers-slash-test.mjs');

const editorText = (page) => page.evaluate(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent ?? '');

// Today as the date command writes it by default ("MMM d, yyyy" in English).
function today() {
  const now = new Date();
  const month = now.toLocaleString('en-US', { month: 'short' });
  return `${month} ${now.getDate()}, ${now.getFullYear()}`;
}

await withOndrel({ ondrel, outputFolder }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Welcome to Notes'));

  // A new line at the end of the note, then "/": the list comes up under its section header.
  await editor.click();
  await page.keyboard.press('Enter');
  await page.keyboard.type('/');
  await page.getByText('FORMATTING', { exact: true }).waitFor({ state: 'visible' });
  await page.getByText('Ask AI', { exact: true }).waitFor({ state: 'visible' });
  await page.screenshot({ path: join(outputFolder, 'slash-list.png') });

  // "da" narrows it: the date rows stay, Ask AI goes.
  await page.keyboard.type('da');
  await page.getByText('DATE AND TIME', { exact: true }).waitFor({ state: 'visible' });
  await page.getByText('Ask AI', { exact: true }).waitFor({ state: 'hidden' });
  const filtered = join(outputFolder, 'slash-filtered.png');
  await page.screenshot({ path: filtered });
  console.log(`Screenshot: ${filtered}`);
  // "numerada" (Spanish for numbered) keeps Numbered List first: Down moves to Date.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const date = today();
  await page.waitForFunction((text) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes(text), date);
  await page.getByText('DATE AND TIME', { exact: true }).waitFor({ state: 'hidden' });
  if ((await editorText(page)).includes('/da')) fail('The typed slash command stayed in the note');

  // "# " and a word on a new line: the line becomes the title style, the prefix gone.
  await page.keyboard.press('Enter');
  await page.keyboard.type('# Packing');
  await page.waitForFunction(() => [...document.querySelectorAll('.st-t')].some((line) => line.textContent.includes('Packing')));
  if ((await editorText(page)).includes('# Packing')) fail('The typed "# " stayed in the note');
  const titled = join(outputFolder, 'trigger-title.png');
  await page.screenshot({ path: titled });
  console.log(`Screenshot: ${titled}`);

  // Settings, from the status menu: the Templates pane offers to make its folder.
  const { statusItem } = await notesReady(page);
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const settings = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await settings.waitFor({ state: 'visible' });
  await settings.getByRole('button', { name: 'Templates', exact: true }).click({ force: true });
  await settings.getByText('No templates found', { exact: true }).waitFor({ state: 'visible' });
  await settings.getByRole('button', { name: 'Create Folder', exact: true }).waitFor({ state: 'visible' });
  const templates = join(outputFolder, 'settings-templates.png');
  await page.screenshot({ path: templates });
  console.log(`Screenshot: ${templates}`);

  // The Slash command pane's switch turns the list off.
  await settings.getByRole('button', { name: 'Slash command', exact: true }).click({ force: true });
  const toggle = settings.getByRole('checkbox', { name: 'Enable Slash command', exact: true });
  await toggle.waitFor({ state: 'visible' });
  if ((await toggle.getAttribute('aria-checked')) !== 'true') fail('The slash list starts switched off');
  await toggle.click({ force: true });
  await page.waitForFunction(() => document.querySelector('[role=checkbox][aria-label="Enable Slash command"]')?.getAttribute('aria-checked') === 'false');
  const slashPane = join(outputFolder, 'settings-slash.png');
  await page.screenshot({ path: slashPane });
  console.log(`Screenshot: ${slashPane}`);

  // Back in the note (a click on the Notes window's uncovered edge brings it to the front):
  // "/da" and Return are typed text, the line break included.
  const notesWindow = editor.locator('xpath=ancestor::*[@data-kind="window"][1]');
  const box = await notesWindow.boundingBox();
  await page.mouse.click(box.x + 40, box.y + box.height - 40);
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.closest('[data-kind=window]')?.classList.contains('key'));
  await editor.click();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('/da');
  await page.keyboard.press('Enter');
  await page.keyboard.type('after');
  await page.waitForFunction(() => /\/da\s*after/.test(document.querySelector('[role=textbox][aria-label=Note]')?.innerText ?? ''));
  if (await page.getByText('DATE AND TIME', { exact: true }).count()) fail('The slash list showed while switched off');

  // Notes saved both edits.
  await page.waitForFunction(() => true);
  const bodies = storeBodies(home);
  if (!bodies.some((body) => body.includes(date) && body.includes('Packing'))) {
    fail('The date and the title did not reach the Notes store');
  }
});
console.log('triggers and slash commands test passed');
