// A first answer on a fresh home, as a new user on a machine without a desktop session meets it:
// ondrel starts with no session bus, so it starts its own keyring under the home (the passphrase
// read from the file named by ONDREL_KEYRING_PASSPHRASE_FILE); the page shows the setup, which is
// walked through; the user's own OpenAI-compatible endpoint (a loopback server) is added in
// Settings, its API key pasted into its field as one copied from a provider's page is, verified,
// its model fetched and saved; the assistant opens with its shortcut over Notes, its send
// button says which key sends ("Ask (⌘↩)"), a question sent with Command-Return streams its answer
// into the panel with the pasted key, and a screenshot is taken.
//
//   node first-answer-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, loopbackModelPreferences, notesReady, openAssistant,
  openProviderSheet, pasteIntoPage, startLoopbackModel, withOndrel,
  clickComposer,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('first-answer-test.mjs');

const model = await startLoopbackModel((_, n) => `The first answer, number ${n}`);
// The assistant's shortcut only: the endpoint is entered in Settings, and the default send key
// (Command-Return) is kept.
const preferences = { assistantShortcut: loopbackModelPreferences(model).assistantShortcut };
// A key as long as providers' keys are, pasted whole.
const apiKey = `sk-proj-${'Zq3x9LmP0wVb7KdT'.repeat(10)}`;
const secrets = mkdtempSync(join(outputFolder, 'secrets-'));
const passphraseFile = join(secrets, 'passphrase');
writeFileSync(passphraseFile, 'a passphrase for the first answer\n', { mode: 0o600 });

try {
  await withOndrel({
    ondrel, outputFolder, preferences,
    // No session bus at all: the bus named here does not exist.
    env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(secrets, 'no-bus')}`, ONDREL_KEYRING_PASSPHRASE_FILE: passphraseFile },
  }, async ({ page, home, log }) => {
    // Ondrel's own keyring was made under the home, encrypted: no "No keyring" complaint.
    if (!existsSync(join(home, 'Library', 'Keychains', 'keyrings', 'login.keyring'))) fail('No keyring was made under the home');
    if (log.some((line) => line.includes('No keyring is available'))) fail(`ondrel found no keyring:\n${log.join('\n')}`);

    await finishSetup(page);
    const { editor, statusItem } = await notesReady(page);

    // Settings › Providers › Add API Provider: the server's name and address typed, its key pasted.
    const { settings, sheet } = await openProviderSheet(page, statusItem);
    await sheet.getByRole('textbox', { name: 'Provider Name', exact: true }).click({ force: true });
    await page.keyboard.type('My Server');
    await sheet.getByRole('textbox', { name: 'API Base URL', exact: true }).click({ force: true });
    await page.keyboard.type(model.baseURL);
    await sheet.getByText('HTTP requests, including note and chat content and API keys, are not encrypted.').waitFor({ state: 'visible' });
    const keyField = sheet.getByRole('textbox', { name: 'API Key (Optional)', exact: true });
    await keyField.click({ force: true });
    await pasteIntoPage(page, apiKey);
    // Drawn as bullets, as many as fit, never the key.
    await page.waitForFunction((el) => /^•+$/.test(el.querySelector('.ft')?.textContent ?? ''), await keyField.elementHandle());
    if ((await sheet.textContent()).includes(apiKey.slice(0, 12))) fail('The sheet shows the key');
    await sheet.getByRole('button', { name: 'Verify', exact: true }).click({ force: true });
    await sheet.getByText('Verified', { exact: true }).waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Fetch Models', exact: true }).click({ force: true });
    const picker = page.getByRole('dialog', { name: 'Select Models', exact: true });
    await picker.getByRole('button', { name: 'echo', exact: true }).click({ force: true });
    await picker.getByRole('button', { name: 'Add Selected', exact: true }).click({ force: true });
    await picker.waitFor({ state: 'hidden' });
    // The model's row is drawn, and the sheet grown to it, before Save is clicked where it now is:
    // a click placed by the shorter sheet meets the taller one on the desktop.
    await sheet.getByRole('button', { name: 'Remove model', exact: true }).waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Save', exact: true }).click({ force: true });
    await sheet.waitFor({ state: 'hidden' });
    await page.keyboard.press('Meta+KeyW');
    await settings.waitFor({ state: 'hidden' });

    // The assistant, from Notes with its shortcut.
    const assistant = await openAssistant(page, editor);

    // The send button tells which key sends: its tooltip, drawn once the pointer rests on it.
    const send = assistant.locator('[data-tip="Ask (⌘↩)"]').first();
    await send.waitFor({ state: 'attached' });

    // The prompt editor: a text view (a platform view, drawn as its frame) in a scroll view.
    await clickComposer(assistant);
    await page.keyboard.type('What can you do for my notes?');
    await page.keyboard.press('Meta+Enter');
    await assistant.getByText('The first answer, number 1').waitFor({ state: 'visible' });
    if (model.requests !== 1) fail(`The model was asked ${model.requests} times`);
    if (!model.bodies[0].includes('What can you do for my notes?')) fail('The question did not reach the model');
    if (model.authorizations[0] !== `Bearer ${apiKey}`) fail(`The question went with the key ${model.authorizations[0].slice(0, 24)}… (${model.authorizations[0].length} characters)`);

    await send.hover({ force: true });
    const tooltip = page.getByRole('tooltip');
    await tooltip.waitFor({ state: 'visible' });
    if ((await tooltip.textContent()) !== 'Ask (⌘↩)') fail(`The send button's tooltip reads ${await tooltip.textContent()}`);
    const screenshot = join(outputFolder, 'first-answer.png');
    await page.screenshot({ path: screenshot });
    console.log(`Screenshot: ${screenshot}`);
  });
} finally {
  model.close();
  rmSync(secrets, { recursive: true, force: true });
}
console.log('first answer test passed');
