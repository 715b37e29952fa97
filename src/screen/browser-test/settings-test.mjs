// The settings window as a person uses it: opened from the status menu's "Settings", the sidebar's
// panes, Dark picked in General (the window redraws dark), a shortcut recorded in Shortcuts by
// typing (a bare key is refused with its message), the Skills pane (the Skills folder created, a
// built-in skill added from the library sheet turns "Added" and is listed), Command-W closing the
// window, then ondrel restarted on the same home: both choices are kept; the window dragged to the
// screen's right edge, its Language picker's menu stays clear of that edge. Takes a screenshot of
// each pane it shows.
//
//   node settings-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { arguments_, clickDrawn, fail, finishSetup, launchBrowser, notesReady, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('settings-test.mjs');

async function openSettings(page) {
  const { statusItem } = await notesReady(page);
  await statusItem.click();
  const menu = page.getByRole('menu', { name: 'Ondrel' });
  await menu.getByRole('menuitem', { name: 'Settings' }).click();
  const window = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await window.waitFor({ state: 'visible' });
  return window;
}

const field = (window, title) => window.locator(`[aria-label="${title}"][aria-valuetext]`).first();
const isDark = (page) => page.evaluate(() => {
  const el = document.querySelector('[role=group][aria-label="Ondrel Settings"]');
  return !!el && el.classList.contains('dark');
});

const home = mkdtempSync(join(outputFolder, 'home-'));
const browser = await launchBrowser();
try {
  await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
    // The first-run setup's rows carry the illustration tiles.
    await page.getByRole('group', { name: 'Ondrel Setup', exact: true }).getByText('Find notes faster').waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'setup-welcome.png') });
    await finishSetup(page);
    const window = await openSettings(page);
    // General first; the sidebar lists every pane under its group headers.
    await window.getByText('App behavior, appearance, and permissions').waitFor({ state: 'visible' });
    for (const header of ['Notes', 'AI', 'Info']) await window.getByText(header, { exact: true }).first().waitFor();
    for (const pane of ['General', 'Shortcuts', 'Markdown syntax', 'Inline toolbar', 'Providers', 'Skills', 'About']) {
      await window.getByRole('button', { name: pane, exact: true }).waitFor({ state: 'visible' });
    }
    if (await isDark(page)) fail('The window is dark before Dark was picked');

    // Dark: the window redraws dark.
    await window.getByRole('button', { name: 'Dark', exact: true }).click({ force: true });
    await page.waitForFunction(() => document.querySelector('[role=group][aria-label="Ondrel Settings"]')?.classList.contains('dark'));
    await page.screenshot({ path: join(outputFolder, 'settings-general.png') });

    // Shortcuts: a bare key is refused with its message, Control-Command-J is taken.
    await window.getByRole('button', { name: 'Shortcuts', exact: true }).click({ force: true });
    const palette = field(window, 'Command Palette');
    await palette.waitFor({ state: 'visible' });
    if ((await palette.getAttribute('aria-valuetext')) !== '⌘K') fail('The palette shortcut is not ⌘K');
    await palette.click({ force: true });
    await page.waitForFunction(() => document.querySelector('[aria-label="Command Palette"][aria-valuetext="Press Shortcut"]'));
    await page.keyboard.press('KeyJ');
    await window.getByText('Shortcuts must include Command, Control, or Option.').waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'settings-shortcuts-refused.png') });
    await page.keyboard.press('Control+Meta+KeyJ');
    await page.waitForFunction(() => document.querySelector('[aria-label="Command Palette"][aria-valuetext="^⌘J"]'));
    if (await window.getByText('Shortcuts must include Command, Control, or Option.').count()) fail('The refusal stayed after a shortcut was taken');
    await page.screenshot({ path: join(outputFolder, 'settings-shortcuts.png') });

    // Skills: the simulated Notes has no Skills folder, so the pane offers to make one.
    await window.getByRole('button', { name: 'Skills', exact: true }).click({ force: true });
    await window.getByText('Synced Folders', { exact: true }).waitFor({ state: 'visible' });
    await window.getByRole('button', { name: 'Create Folder', exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'settings-skills.png') });

    // Create Folder, then a built-in skill added from the library sheet turns "Added" and the
    // pane lists it.
    await window.getByRole('button', { name: 'Create Folder', exact: true }).click({ force: true });
    await window.getByText('Skills folder created.', { exact: true }).waitFor({ state: 'visible' });
    await window.getByText('No skills found', { exact: true }).waitFor({ state: 'visible' });
    await window.getByRole('button', { name: 'Add Built-in Skills', exact: true }).click({ force: true });
    const library = page.getByRole('dialog', { name: 'Built-in Skills', exact: true });
    await library.waitFor({ state: 'visible' });
    if (!(await library.evaluate((el) => el.classList.contains('dark')))) fail('The library sheet is not dark over the dark window');
    // A second skill added while the first is being added (or just after): both end added.
    await library.getByRole('button', { name: 'Add Proofread', exact: true }).click({ force: true });
    // (It may be added already by the time the page is looked at.)
    await library.getByRole('button', { name: /^Add(ing|ed) Proofread$/ }).waitFor({ state: 'visible' });
    await clickDrawn(library.getByRole('button', { name: 'Add Explain', exact: true }));
    await library.getByRole('button', { name: 'Added Proofread', exact: true }).waitFor({ state: 'visible' });
    await library.getByRole('button', { name: 'Added Explain', exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'settings-skills-library.png') });
    await library.getByRole('button', { name: 'Done', exact: true }).click({ force: true });
    await library.waitFor({ state: 'hidden' });
    await window.getByText('Fix spelling, grammar, punctuation, and formatting mistakes.', { exact: true }).waitFor({ state: 'visible' });
    if (await window.getByText('No skills found', { exact: true }).count()) fail('The pane still says no skills after the addition');
    await page.screenshot({ path: join(outputFolder, 'settings-skills-added.png') });

    // Command-W closes the window, as its close button does.
    await page.keyboard.press('Meta+KeyW');
    await window.waitFor({ state: 'hidden' });
  });

  // The same home again: Dark and the shortcut are kept.
  await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
    const window = await openSettings(page);
    await page.waitForFunction(() => document.querySelector('[role=group][aria-label="Ondrel Settings"]')?.classList.contains('dark'));
    const dark = window.getByRole('button', { name: 'Dark', exact: true });
    if ((await dark.getAttribute('aria-valuetext')) !== 'selected') fail('Dark is not selected after the restart');
    await window.getByRole('button', { name: 'Shortcuts', exact: true }).click({ force: true });
    await page.waitForFunction(() => document.querySelector('[aria-label="Command Palette"][aria-valuetext="^⌘J"]'));
    await page.screenshot({ path: join(outputFolder, 'settings-restarted.png') });

    // The window dragged by its title bar until General's Language picker stands at the screen's
    // right edge: the picker's menu stays a few points clear of that edge.
    await window.getByRole('button', { name: 'General', exact: true }).click({ force: true });
    const language = window.locator('[data-kind=picker][aria-label="Language"]');
    const before = await language.boundingBox();
    const frame = await window.boundingBox();
    const screenRight = await page.evaluate(() => document.getElementById('screen').getBoundingClientRect().right);
    const dx = screenRight - 100 - before.x;
    await page.mouse.move(frame.x + 200, frame.y + 12);
    await page.mouse.down();
    await page.mouse.move(frame.x + 200 + dx / 2, frame.y + 12, { steps: 4 });
    await page.mouse.move(frame.x + 200 + dx, frame.y + 12, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(([el, x]) => Math.abs(el.getBoundingClientRect().x - x) < 1, [await language.elementHandle(), before.x + dx]);
    const moved = await language.boundingBox();
    await page.mouse.click(moved.x + 20, moved.y + moved.height / 2);
    const menu = page.getByRole('menu', { name: 'Language' });
    await menu.waitFor({ state: 'visible' });
    const menuBox = await menu.boundingBox();
    await page.screenshot({ path: join(outputFolder, 'settings-language-menu.png') });
    const clear = screenRight - (menuBox.x + menuBox.width);
    if (!(clear >= 4 && clear <= 10)) fail(`The Language menu stands ${clear} points from the screen's right edge`);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'hidden' });
  });
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}
console.log('settings test passed');
