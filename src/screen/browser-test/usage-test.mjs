// The Usage pane as a person uses it: two questions to the loopback model in the assistant (each
// answer reports 1,500 tokens), then Settings from the status menu, Usage: the tokens are counted,
// today's square of the heat map shows its tooltip while it is pressed; then ondrel restarted on
// the same home still shows them. Takes a screenshot of the pane and of the tooltip.
//
//   node usage-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, launchBrowser, loopbackModelPreferences, notesReady, openAssistant,
  startLoopbackModel, withOndrel,
  clickComposer, turnEnded,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('usage-test.mjs');

const model = await startLoopbackModel((_, n) => `Usage answer ${n}`, { usage: { prompt: 1200, completion: 300 } });

async function openUsage(page) {
  const { statusItem } = await notesReady(page);
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const window = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await window.waitFor({ state: 'visible' });
  await window.getByRole('button', { name: 'Usage', exact: true }).click({ force: true });
  await window.getByText('Total tokens', { exact: true }).waitFor({ state: 'visible' });
  return window;
}

const home = mkdtempSync(join(outputFolder, 'home-'));
const browser = await launchBrowser();
try {
  await withOndrel({ ondrel, outputFolder, home, preferences: loopbackModelPreferences(model), browser }, async ({ page }) => {
    await finishSetup(page);
    const { editor } = await notesReady(page);
    const assistant = await openAssistant(page, editor);
    for (const n of [1, 2]) {
      await clickComposer(assistant);
      await page.keyboard.type(`Question ${n} about my notes`);
      await page.keyboard.press('Enter');
      await assistant.getByText(`Usage answer ${n}`).waitFor({ state: 'visible' });
      await turnEnded(assistant);
    }
    if (model.requests !== 2) fail(`The model was asked ${model.requests} times`);
    await assistant.getByRole('button', { name: 'Close', exact: true }).click({ force: true });
    await assistant.waitFor({ state: 'hidden' });

    const window = await openUsage(page);
    await window.getByText('3K', { exact: true }).first().waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'usage-pane.png') });

    // Today's square: the one day with requests, announced with its tokens.
    // (The number's grouping follows the locale ondrel runs in.)
    const square = window.locator('[aria-valuetext$="000 total tokens across 2 requests"]:not([aria-label="AI usage activity for the last 6 months"])').first();
    await square.waitFor({ state: 'attached' });
    const box = await square.boundingBox();
    if (!box) fail('Today\'s square is not drawn');
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const tooltip = window.getByText(/^3K tokens on /);
    await tooltip.waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'usage-tooltip.png') });
    // The press goes on outside the square: the tooltip stays until the release.
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2 + 30);
    if (!(await tooltip.isVisible())) fail('The tooltip went away while the press lasted');
    await page.mouse.up();
    await tooltip.waitFor({ state: 'hidden' });
  });

  // The same home again: the usage is kept.
  await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
    const window = await openUsage(page);
    await window.getByText('3K', { exact: true }).first().waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'usage-restarted.png') });
  });
} finally {
  await browser.close();
  model.close();
  rmSync(home, { recursive: true, force: true });
}
console.log('usage test passed');
