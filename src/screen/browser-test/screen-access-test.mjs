// The screen page as a screen reader and a person's eyes meet it, and its address:
// - the browser's accessibility tree (Chromium's own, through the DevTools protocol) of the
//   assistant with an answer, of Settings › Templates and of the Actions card holds no control
//   without a role or a name, no unnamed group, and no name that is a drawing's symbol name;
// - a display formula before a heading takes its own height: the heading is drawn the same with
//   the formula hidden; the "/" list over the transcript's text is opaque: its rows are drawn the
//   same with the text behind it hidden;
// - the page takes its token out of the address once it has read it, a reload of the tab opens
//   the screen again, and the address without the token in another tab shows no screen.
//
//   node screen-access-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import {
  addSkills, arguments_, clickComposer, fail, finishSetup, launchBrowser, loopbackModelPreferences,
  notesFolder, notesReady, openAssistant, showsThroughAt, startLoopbackModel, turnEnded, withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('screen-access-test.mjs');
const paragraphs = Array.from({ length: 12 }, (_, i) => `Line ${i + 1} of words that run on across the panel.`).join('\n\n');
const model = await startLoopbackModel(() =>
  `Before the formula.\n\n$$\\sum_{i=1}^{n} \\frac{a_i}{b_i} = \\frac{\\frac{x}{y}}{z}$$\n\n## After the formula\n\n${paragraphs}`);

// Controls and groups of the whole page without a name, or named by a symbol of a drawing.
async function unnamedControls(page, cdp) {
  const symbols = new Set(await page.evaluate(() => [...document.querySelectorAll('[data-symbol]')].map((el) => el.dataset.symbol)));
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const controls = new Set(['button', 'textbox', 'checkbox', 'combobox', 'menuitem', 'link', 'slider', 'switch', 'tab', 'radio', 'group', 'listbox', 'option']);
  const faults = [];
  for (const node of nodes) {
    const role = node.role?.value;
    if (node.ignored || !controls.has(role)) continue;
    const name = (node.name?.value ?? '').trim();
    if (!name) faults.push(`${role} without a name`);
    // A symbol's name read as text leads the name ("cpu echo"); symbol names are lower case.
    else if (symbols.has(name.split(/\s+/)[0])) faults.push(`${role} named by a symbol: "${name}"`);
  }
  return faults;
}

async function checkNames(page, cdp, where) {
  const faults = await unnamedControls(page, cdp);
  if (faults.length) fail(`${where}: ${faults.join('; ')}`);
}

const preferences = (home) => ({
  ...loopbackModelPreferences(model),
  notesDatabaseAccessBookmark: {
    type: 'data', value: Buffer.from(`ondrel.folder-grant.v1\n${notesFolder(home)}`).toString('base64'),
  },
});

const browser = await launchBrowser();
try {
  await withOndrel({ ondrel, outputFolder, preferences, browser }, async ({ page, url, home }) => {
    // The token leaves the address; a reload of the tab still opens the screen.
    await page.waitForFunction(() => !location.search.includes('token'));
    await finishSetup(page);
    await page.reload();
    const { statusItem, editor } = await notesReady(page);
    if (page.url().includes('token')) fail(`The reloaded page keeps its token in ${page.url()}`);
    const other = await browser.newContext();
    try {
      const stranger = await other.newPage();
      await stranger.goto(new URL(url).origin + '/');
      await stranger.getByText('Open the address ondrel printed').waitFor({ state: 'visible' });
      if (await stranger.locator('[data-kind]').count() > 0) fail('The address without its token shows the screen');
    } finally {
      await other.close();
    }
    addSkills(home, [{ title: 'Shorten', text: 'Shorten\n---\npresentation: edit\n---\nMake the text shorter.' },
      { title: 'Proofread', text: 'Proofread\n---\npresentation: edit\n---\nCorrect the text.' }]);
    const cdp = await page.context().newCDPSession(page);

    // The assistant with an answer.
    const assistant = await openAssistant(page, editor);
    await clickComposer(assistant);
    await page.keyboard.type('Show a formula');
    await page.keyboard.press('Enter');
    await assistant.getByText('Line 12 of words that run on across the panel.').waitFor({ state: 'visible' });
    await turnEnded(assistant);
    await page.evaluate(() => document.fonts.ready);
    await checkNames(page, cdp, 'The assistant');

    // The heading after the formula is drawn the same without the formula.
    const heading = await assistant.getByText('After the formula', { exact: true }).boundingBox();
    const formula = await assistant.locator('.k-math[data-display=true]').boundingBox();
    if (formula.y + formula.height > heading.y + 1) fail(`The formula (${JSON.stringify(formula)}) reaches into the heading (${JSON.stringify(heading)})`);
    const overHeading = await showsThroughAt(page, { x: Math.floor(heading.x), y: Math.floor(heading.y), width: Math.ceil(heading.width), height: Math.ceil(heading.height) }, '.k-math[data-display=true]', join(outputFolder, 'heading'));
    if (overHeading > 12) fail(`The formula is drawn over the heading after it (${overHeading})`);

    // The "/" list over the transcript's text: its rows as drawn whatever lies behind it.
    await clickComposer(assistant);
    await page.keyboard.type('/');
    const list = assistant.locator('[data-kind]').filter({ has: page.getByText('Proofread', { exact: true }) })
      .filter({ has: page.getByText('Shorten', { exact: true }) }).last();
    await list.waitFor({ state: 'visible' });
    const box = await list.boundingBox();
    const listClip = { x: Math.ceil(box.x) + 2, y: Math.ceil(box.y) + 2, width: Math.floor(box.width) - 4, height: Math.floor(box.height) - 4 };
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('.k-text')) if (/^Line \d+ of words/.test(el.textContent)) el.dataset.testBehind = 'yes';
    });
    if (await page.locator('[data-test-behind=yes]').count() === 0) fail('No text of the transcript to lie behind the list');
    const throughList = await showsThroughAt(page, listClip, '[data-test-behind=yes]', join(outputFolder, 'slash-list'));
    if (throughList > 24) fail(`The transcript's text reads through the "/" list (${throughList})`);
    await page.screenshot({ path: join(outputFolder, 'slash-list.png') });
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Escape');

    // Settings › Templates.
    await statusItem.click();
    await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
    const settings = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
    await settings.waitFor({ state: 'visible' });
    await settings.getByRole('button', { name: 'Templates', exact: true }).click({ force: true });
    await settings.getByRole('button', { name: 'Refresh', exact: true }).waitFor({ state: 'visible' });
    await checkNames(page, cdp, 'Settings › Templates');
    await page.screenshot({ path: join(outputFolder, 'templates.png') });
    await page.keyboard.press('Meta+KeyW');
    await settings.waitFor({ state: 'hidden' });

    // The Actions card, over a sentence selected in the text editor.
    const textbox = page.getByRole('group', { name: /^TextEdit – / }).getByRole('textbox');
    const area = await textbox.boundingBox();
    await page.mouse.click(area.x + area.width - 20, area.y + area.height - 20);
    await page.keyboard.type('Some words here.');
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.press('Alt+Meta+KeyP');
    const card = page.getByRole('group', { name: 'Actions', exact: true });
    await card.getByText('Proofread', { exact: true }).waitFor({ state: 'visible' });
    await checkNames(page, cdp, 'The Actions card');
    await page.screenshot({ path: join(outputFolder, 'actions.png') });
    await page.keyboard.press('Escape');
  });
} finally {
  await browser.close();
  model.close();
}
console.log('screen access test passed');
