// A first answer on a fresh home, as a new user on a machine without a desktop session meets it:
// ondrel starts with no session bus, so it starts its own keyring under the home (the passphrase
// read from the file named by ONDREL_KEYRING_PASSPHRASE_FILE); the page shows the setup, which is
// walked through; the user's own OpenAI-compatible endpoint (a loopback server, set in the user
// defaults) is the assistant's model; the assistant opens with its shortcut over Notes, its send
// button says which key sends ("Ask (⌘↩)"), a question sent with Command-Return streams its answer
// into the panel, and a screenshot is taken.
//
//   node first-answer-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, loopbackModelPreferences, notesReady, openAssistant,
  startLoopbackModel, withOndrel,
  clickComposer,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('first-answer-test.mjs');

const model = await startLoopbackModel((_, n) => `The first answer, number ${n}`);
// The default send key: Command-Return.
const preferences = loopbackModelPreferences(model);
delete preferences.assistantSendShortcut;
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
    const { editor } = await notesReady(page);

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
}
console.log('first answer test passed');
