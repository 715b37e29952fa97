// The chat history as a person uses it: two chats, each one question and its answer; the history
// list searched for a word of the first chat's question shows that chat alone, and choosing it
// brings its question and answer back into the panel, read from the saved history. A screenshot of
// the searched list.
//
//   node chat-history-test.mjs <ondrel executable> <output folder>
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, kWait, loopbackModelPreferences, notesReady, openAssistant,
  startLoopbackModel, turnEnded, withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('chat-history-test.mjs');
const model = await startLoopbackModel();
const preferences = loopbackModelPreferences(model);

async function ask(page, assistant, question, answer) {
  await assistant.locator('[data-kind=platformView]').last().click({ force: true });
  await page.keyboard.type(question);
  await page.keyboard.press('Enter');
  await assistant.getByText(answer, { exact: true }).waitFor({ state: 'visible' });
  await turnEnded(assistant);
}

try {
  await withOndrel({ ondrel, outputFolder, preferences }, async ({ page }) => {
    await finishSetup(page);
    const { editor } = await notesReady(page);
    const assistant = await openAssistant(page, editor);
    await ask(page, assistant, 'Plan the harbour walk', 'Answer number 1');
    // The header's shortcuts, as a person at the keyboard uses them.
    await page.keyboard.press('Meta+KeyN');
    await assistant.getByText('Answer number 1', { exact: true }).waitFor({ state: 'detached' });
    await ask(page, assistant, 'Which museum opens first', 'Answer number 2');

    await page.keyboard.press('Meta+KeyY');
    // Each saved chat is listed under its first question.
    const row = (name) => assistant.getByRole('button', { name, exact: true });
    // Counted on the whole page: a row the list has just put up may not be hit-testable yet.
    const count = (name) => page.evaluate((label) => [...document.querySelectorAll('[role=button]')]
      .filter((e) => e.getAttribute('aria-label') === label).length, name);
    const waitForCount = async (name, expected, failure) => {
      for (let tries = 0; (await count(name)) !== expected; tries++) {
        // The suite's generous limit: a machine building beside the suite took half a minute here.
        if (tries > kWait / 100) fail(`${failure}: ${await count(name)} buttons "${name}"`);
        await page.waitForTimeout(100);
      }
    };
    await waitForCount('Plan the harbour walk', 1, 'The first chat is not listed');
    await waitForCount('Which museum opens first', 1, 'The open chat is not listed');
    await page.keyboard.type('harbour');
    await waitForCount('Which museum opens first', 0, 'Searching the history for "harbour" still lists the chat without it');
    await waitForCount('Plan the harbour walk', 1, 'The chat that holds "harbour" is not listed');
    await page.screenshot({ path: join(outputFolder, 'chat-history-search.png') });
    await row('Plan the harbour walk').click();
    await assistant.getByText('Answer number 1', { exact: true }).waitFor({ state: 'visible' });
    await assistant.getByText('Plan the harbour walk', { exact: true }).waitFor({ state: 'visible' });
    if (await assistant.getByText('Answer number 2', { exact: true }).count() > 0)
      fail('The chosen chat shows the other chat\'s answer');
    await page.screenshot({ path: join(outputFolder, 'chat-history-opened.png') });
  });
} finally {
  model.close();
}
console.log('chat history test passed');
