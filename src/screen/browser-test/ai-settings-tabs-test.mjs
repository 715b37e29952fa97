// The AI settings' Assistant and Extensions tabs as a person uses them: Settings from the status
// menu, Assistant: "Send message with ↩" turned on, the context slider pressed at its far end,
// then the assistant's composer sends on Return; Extensions shows the notes search switch and the
// search provider picker. After a restart on the same home the send key is still Return; a key
// saved for the loopback provider and then locked away with the keyring is named in red on the
// Assistant tab. Takes a screenshot of each tab.
//
//   node ai-settings-tabs-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, launchBrowser, loopbackModelPreferences, notesReady, openAssistant,
  startLoopbackModel, withOndrel,
  clickComposer,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('ai-settings-tabs-test.mjs');

const model = await startLoopbackModel((_, n) => `Tabs answer ${n}`);

async function openSettings(page, entry, waitText) {
  const { statusItem } = await notesReady(page);
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const window = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await window.waitFor({ state: 'visible' });
  await window.getByRole('button', { name: entry, exact: true }).click({ force: true });
  await window.getByText(waitText, { exact: true }).first().waitFor({ state: 'visible' });
  return window;
}

// Locks the session's default keyring, as the system does when the user locks it: its items are
// there but cannot be read. The suite runs this script with a Secret Service of its own, so no
// other test meets the locked keyring.
function lockKeyring() {
  const call = (method, argument) => execFileSync('gdbus', [
    'call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
    '--method', `org.freedesktop.Secret.Service.${method}`, argument], { encoding: 'utf8' });
  const collection = call('ReadAlias', 'default').match(/'([^']+)'/)[1];
  call('Lock', `['${collection}']`);
}

const sendKey = (window) => window.getByRole('checkbox', { name: 'Send message with ↩', exact: true });

const home = mkdtempSync(join(outputFolder, 'home-'));
const browser = await launchBrowser();
try {
  const preferences = { ...loopbackModelPreferences(model), assistantSendShortcut: { type: 'string', value: 'commandReturn' } };
  await withOndrel({ ondrel, outputFolder, home, preferences, browser }, async ({ page }) => {
    await finishSetup(page);
    const window = await openSettings(page, 'Assistant', 'Composer');
    await window.getByText('Model uses', { exact: true }).waitFor({ state: 'visible' });
    await window.getByText('Press ↩ to insert a line break. Use ⌘↩ to send.', { exact: true }).waitFor({ state: 'visible' });
    if ((await sendKey(window).getAttribute('aria-checked')) !== 'false') fail('The send key starts as Return');
    await sendKey(window).click({ force: true });
    await window.getByText('Press ⌘↩ to insert a line break.', { exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-assistant-tab.png') });

    // The context slider, pressed at its far end, keeps the most messages. It starts drawn below
    // the window's visible part (clipped there, which the browser still counts as visible), so the
    // wait is for the scrolled drawing itself: the slider moved, and wholly inside the window.
    const slider = window.locator('[data-kind=platformView]:has(.knob)').first();
    const unscrolled = await slider.boundingBox();
    await page.mouse.wheel(0, 400);
    await window.getByText(/most recent messages as context/).waitFor({ state: 'visible' });
    await page.waitForFunction((top) => {
      const frame = document.querySelector('[role=group][aria-label="Ondrel Settings"]');
      const knob = frame?.querySelector('[data-kind=platformView]:has(.knob)');
      if (!knob) return false;
      const w = frame.getBoundingClientRect();
      const s = knob.getBoundingClientRect();
      return s.width > 0 && s.top !== top && s.top >= w.top && s.bottom <= w.bottom - 8;
    }, unscrolled?.y ?? null, { polling: 'raf' });
    const box = await slider.boundingBox();
    if (!box) fail('The context slider is not drawn');
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await window.getByText(/includes the 40 most recent messages/).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-assistant-context.png') });

    await window.getByRole('button', { name: 'Extensions', exact: true }).click({ force: true });
    await window.getByText('Apple Notes Search', { exact: true }).waitFor({ state: 'visible' });
    await window.getByText('Web Search', { exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-extensions-tab.png') });

    // Return sends in the assistant's composer at once.
    // Back to Notes: a click on its list, where the settings window leaves it uncovered.
    await page.getByRole('option', { name: 'Welcome to Notes', exact: true }).click({ position: { x: 20, y: 12 } });
    const { editor } = await notesReady(page);
    const assistant = await openAssistant(page, editor);
    await clickComposer(assistant);
    await page.keyboard.type('Does Return send now?');
    await page.keyboard.press('Enter');
    await assistant.getByText('Tabs answer 1').waitFor({ state: 'visible' });
  });

  // The same home again: the send key is still Return.
  await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page }) => {
    const window = await openSettings(page, 'Assistant', 'Composer');
    await window.getByText('Press ⌘↩ to insert a line break.', { exact: true }).waitFor({ state: 'visible' });
    if ((await sendKey(window).getAttribute('aria-checked')) !== 'true') fail('The send key was not kept');

    // A key the keychain will not give out: the Assistant tab names the failure above its rows.
    if (process.env.ONDREL_REQUIRE_SECRET_SERVICE !== '1') return;
    await window.getByRole('button', { name: 'Providers', exact: true }).click({ force: true });
    await window.getByRole('button', { name: 'Configure Loopback', exact: true }).click({ force: true });
    const sheet = page.getByRole('dialog', { name: 'API Provider', exact: true });
    await sheet.waitFor({ state: 'visible' });
    await sheet.getByRole('textbox', { name: 'API Key (Optional)', exact: true }).click({ force: true });
    await page.keyboard.type('sk-loopback');
    await sheet.getByRole('button', { name: 'Save', exact: true }).click({ force: true });
    await sheet.waitFor({ state: 'hidden' });
    lockKeyring();
    await window.getByRole('button', { name: 'Assistant', exact: true }).click({ force: true });
    await window.getByText('Could not read the credential from Keychain (status -25308).', { exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-assistant-credential-error.png') });
  });
} finally {
  await browser.close();
  model.close();
  rmSync(home, { recursive: true, force: true });
}
console.log('ai settings tabs test passed');
