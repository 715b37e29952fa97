// Quick open as a person uses it on the screen page: Command-O in Notes opens the panel over the
// Notes window, typing lists the matching notes and folders, the preview toggle shows the selected
// note beside the list, the arrow keys and Return open a note and Notes shows it; the status
// menu's "Quick Open" opens it again and Escape closes it; a query typed on from a selected row
// opens the new query's first result, and Command-A selects the query to type over. The preview
// draws a note's quote with its bar down the quote's lines. Screenshots of the panel with its
// preview go to the output folder. Closed by a click in Notes, quick open gives the keys back to
// the note. The launcher stays beside the assistant it opened, clear of it:
// its palette button opens the palette over the assistant, and once Escape closes the palette the
// typed keys reach the assistant's composer.
//
//   node quick-open-test.mjs <ondrel executable> <output folder>
import { join } from 'node:path';
import { arguments_, clickDrawn, fail, finishSetup, notesReady, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('quick-open-test.mjs');

await withOndrel({ ondrel, outputFolder }, async ({ page }) => {
  await finishSetup(page);
  const { statusItem, editor } = await notesReady(page);
  const note = () => page.evaluate(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent ?? '');
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Welcome to Notes'));

  // The welcome note's quote grows to three lines, typed on from the end of its line (Return in a
  // quote goes on quoting), for the preview to draw later.
  const quoteLine = await editor.locator('.line.quote').first().boundingBox();
  await page.mouse.click(quoteLine.x + 20, quoteLine.y + quoteLine.height / 2);
  await page.keyboard.press('Meta+ArrowRight');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Kept in mind');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Kept in view');
  await page.waitForFunction(() => [...document.querySelectorAll('[role=textbox][aria-label=Note] .line.quote')]
    .map((line) => line.textContent).join('|') === 'Good notes are short and often read.|Kept in mind|Kept in view');

  // Command-O in Notes: the panel comes up with the search field focused and the store listed.
  await editor.click();
  await page.keyboard.press('Meta+KeyO');
  const panel = page.getByRole('group', { name: 'Quick Open', exact: true });
  await panel.waitFor({ state: 'visible' });
  await panel.getByText('Welcome to Notes', { exact: true }).waitFor({ state: 'visible' });

  // Typing filters: the folder and the notes that match, under their section headers.
  await page.keyboard.type('re');
  await panel.getByText('Recipes', { exact: true }).waitFor({ state: 'visible' });
  await panel.getByText(/^folders$/i).waitFor({ state: 'visible' });
  await panel.getByText(/^notes$/i).waitFor({ state: 'visible' });
  // The folder's name, its match drawn bold, reads in full where the row has room for it.
  const folder = panel.locator('.k-text > .c', { hasText: /^Recipes$/ }).first();
  const fits = await folder.evaluate((c) => ({ scroll: c.scrollWidth, client: c.clientWidth }));
  if (fits.scroll > fits.client) fail(`The folder's name is cut short: ${JSON.stringify(fits)}`);
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('pan');
  await page.waitForFunction(() => {
    const group = document.querySelector('[role=group][aria-label="Quick Open"]');
    return group && group.textContent.includes('Pancakes') && !group.textContent.includes('Groceries');
  });

  // The preview column: the selected note's title and its text drawn as Markdown.
  await panel.getByRole('button', { name: 'Show preview', exact: true }).click();
  await panel.getByRole('button', { name: 'Hide preview', exact: true }).waitFor({ state: 'visible' });
  await panel.getByText('Fry in butter').waitFor({ state: 'visible' });
  // Where the note lives, above its title.
  await panel.getByText(/› Recipes$/).waitFor({ state: 'visible' });
  const preview = join(outputFolder, 'quick-open-preview.png');
  await page.screenshot({ path: preview });
  console.log(`Screenshot: ${preview}`);

  // A quote in the preview is drawn with its bar down the whole quote, from its first line's top
  // to its last line's foot.
  for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace');
  await page.keyboard.type('welcome');
  await panel.getByText('Kept in view').first().waitFor({ state: 'visible' });
  const quote = await panel.evaluate((group) => {
    const box = (el) => el.getBoundingClientRect();
    const texts = [...group.querySelectorAll('[data-kind=text]')];
    const first = texts.find((t) => t.textContent.startsWith('Good notes are short'));
    const last = texts.find((t) => t.textContent.endsWith('Kept in view'));
    if (!first || !last) return null;
    const top = box(first).top, foot = box(last).bottom, left = box(first).left;
    const bar = [...group.querySelectorAll('[data-kind]')].map(box).find((r) =>
      r.width > 0 && r.width <= 4 && r.right <= left && left - r.right <= 16 && Math.abs(r.top - top) <= 4);
    return { top, foot, bar: bar && { top: bar.top, bottom: bar.bottom } };
  });
  if (!quote?.bar || quote.bar.bottom < quote.foot - 2) fail(`The quote's bar does not reach its last line: ${JSON.stringify(quote)}`);
  const quoted = join(outputFolder, 'quick-open-quote.png');
  await page.screenshot({ path: quoted });
  console.log(`Screenshot: ${quoted}`);
  for (let i = 0; i < 7; i++) await page.keyboard.press('Backspace');
  await page.keyboard.type('pan');
  await panel.getByText('Fry in butter').waitFor({ state: 'visible' });

  // Return opens the selected note: the panel goes and Notes shows Pancakes.
  if ((await note()).includes('Fry in butter')) fail('Notes already showed the chosen note');
  await page.keyboard.press('Enter');
  await panel.waitFor({ state: 'hidden' });
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Fry in butter'));

  // The status menu's "Quick Open" opens it again; the arrow keys move and Escape closes it.
  await statusItem.click();
  const menu = page.getByRole('menu', { name: 'Ondrel' });
  await menu.waitFor({ state: 'visible' });
  await menu.getByRole('menuitem', { name: 'Quick Open' }).click();
  await panel.waitFor({ state: 'visible' });
  await panel.getByText('Groceries', { exact: true }).waitFor({ state: 'visible' });
  await panel.getByText('Getting started').waitFor({ state: 'visible' });
  await page.keyboard.press('ArrowDown');
  await panel.getByText('Bread').waitFor({ state: 'visible' });
  const screenshot = join(outputFolder, 'quick-open.png');
  await page.screenshot({ path: screenshot });
  console.log(`Screenshot: ${screenshot}`);
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'hidden' });

  // A new query selects its first result, even where the row selected for the query before still
  // matches: with "Launch plan" open and selected, typing on and pressing Return opens the new
  // query's first note.
  // The panel's text once the field holds `query` and the list is that query's: `shown` (one text
  // or several) in it, `absent` not. During the typing pause the field already holds the query while
  // the list is still the one before it, so `shown` and `absent` must tell the two lists apart.
  const listed = (query, shown, absent) => page.waitForFunction(({ query, shown, absent }) => {
    const text = document.querySelector('[role=group][aria-label="Quick Open"]')?.innerText ?? '';
    return text.startsWith(`${query}\n`) && [shown].flat().every((s) => text.includes(s)) && !text.includes(absent);
  }, { query, shown, absent });
  const openByQuickOpen = async (query, shown, absent) => {
    await editor.click();
    await page.keyboard.press('Meta+KeyO');
    await panel.waitFor({ state: 'visible' });
    await page.keyboard.type(query);
    await listed(query, shown, absent);
  };
  await openByQuickOpen('launch', 'Launch plan', 'Groceries');
  await page.keyboard.press('Enter');
  await panel.waitFor({ state: 'hidden' });
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith('Launch plan'));
  // "a" matches every note, so its answer lists the notes the store listing showed before it: its
  // "Top Notes" header (the rows matched in their titles) tells it apart. No folder's name has an
  // "a"; the preview column may still name the Recipes folder as where its note lives.
  await openByQuickOpen('a', ['TOP NOTES', 'Groceries'], 'FOLDERS');
  const rows = (await panel.evaluate((group) => group.innerText)).split('\n').filter((line) => !/^(a|TOP NOTES|Today)$/.test(line));
  const launch = rows.indexOf('Launch plan');
  if (launch < 1) fail(`"Launch plan" is not a later row for "a": ${JSON.stringify(rows)}`);
  for (let i = 0; i < launch; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.type('n');
  await listed('an', 'Launch plan', 'Groceries');
  const first = (await panel.evaluate((group) => group.innerText)).split('\n').filter((line) => !/^(an|TOP NOTES|Today)$/.test(line))[0];
  if (first === 'Launch plan') fail('"Launch plan" came first for "an": the case shows nothing');
  await page.keyboard.press('Enter');
  await panel.waitFor({ state: 'hidden' });
  await page.waitForFunction((title) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.startsWith(title), first);

  // Command-A in the field selects the query: what is typed next replaces it.
  await openByQuickOpen('gro', 'Groceries', 'Pancakes');
  await page.keyboard.press('Meta+KeyA');
  await page.keyboard.type('pan');
  await listed('pan', 'Pancakes', 'Groceries');
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'hidden' });

  // Closed by a click in Notes, away from the panel: what is typed next goes into the note.
  await editor.click();
  await page.keyboard.press('Meta+KeyO');
  await panel.waitFor({ state: 'visible' });
  const area = await editor.boundingBox();
  await page.mouse.click(area.x + area.width - 30, area.y + area.height - 60);
  await panel.waitFor({ state: 'hidden' });
  await page.keyboard.type('zqx');
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('zqx'));

  // The launcher's assistant button opens the assistant; the launcher stays beside it, and its
  // palette button, clicked where it is drawn, opens the palette over the assistant. Escape closes
  // the palette and gives the keys back to the assistant: what is typed goes into its composer.
  await clickDrawn(page.getByRole('button', { name: 'Open the AI assistant for this note', exact: true }));
  const assistant = page.getByRole('group', { name: 'Assistant', exact: true });
  await assistant.waitFor({ state: 'visible' });
  const composer = assistant.locator('[data-kind=platformView]:has(.tv)').last();
  await composer.locator('.ph').waitFor({ state: 'visible' });
  const beside = join(outputFolder, 'launcher-beside-assistant.png');
  await page.screenshot({ path: beside });
  console.log(`Screenshot: ${beside}`);
  await clickDrawn(page.getByRole('button', { name: 'Open the command palette', exact: true }));
  const palette = page.getByText('Search commands...', { exact: true });
  await palette.waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await palette.waitFor({ state: 'hidden' });
  await page.keyboard.type('zqy');
  await composer.locator('.tv', { hasText: 'zqy' }).waitFor({ state: 'visible' });
  if ((await note()).includes('zqy')) fail('The keys typed after the palette closed reached the note');
});
console.log('quick open test passed');
