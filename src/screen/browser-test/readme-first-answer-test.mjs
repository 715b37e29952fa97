// README's "A first answer", word for word, on a fresh home: the setup ("Continue" twice, then
// "Set Up Later"); Settings from the status menu → AI → Providers → "Add API Provider" of the kind
// "OpenAI-compatible API" for the user's own server (a loopback server that lists its models),
// Verify, Fetch Models, a model picked, Save; then in Notes a click in the note and the
// launcher's button "Open the AI assistant for this note", "What is this note about?" sent with
// ⌘↩, and the answer streamed into the panel. The question reaches the server with the note.
//
//   node readme-first-answer-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { createServer } from 'node:http';
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('readme-first-answer-test.mjs');

// The user's own server: GET /v1/models lists one model, POST /v1/chat/completions streams the
// answer (a title request gets "Greeting").
const questions = [];
const server = createServer((request, response) => {
  let body = '';
  request.on('data', (data) => { body += data; });
  request.on('end', () => {
    if (request.method === 'GET' && request.url === '/v1/models') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ data: [{ id: 'local-chat' }] }));
      return;
    }
    if (request.method !== 'POST' || request.url !== '/v1/chat/completions') {
      response.writeHead(404).end();
      return;
    }
    const title = body.includes('Generate the chat title');
    if (!title) questions.push(body);
    const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    response.end(chunk({ role: 'assistant', content: title ? 'Greeting' : 'The note welcomes you to Notes.' }, null) +
                 chunk({}, 'stop') + 'data: [DONE]\n\n');
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const baseURL = `http://127.0.0.1:${server.address().port}/v1`;

try {
  await withOndrel({ ondrel, outputFolder }, async ({ page }) => {
    // 2. The setup: "Continue" twice, then "Set Up Later".
    await finishSetup(page);

    // 3. Settings (in the status menu) → AI → Providers → "Add API Provider".
    const { statusItem, editor } = await notesReady(page);
    await statusItem.click();
    await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
    const window = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
    await window.waitFor({ state: 'visible' });
    await window.getByText('AI', { exact: true }).waitFor({ state: 'visible' });
    await window.getByRole('button', { name: 'Providers', exact: true }).click({ force: true });
    await window.getByRole('button', { name: 'Add API Provider', exact: true }).click({ force: true });
    const sheet = page.getByRole('dialog', { name: 'API Provider', exact: true });
    await sheet.waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Provider', exact: true }).click({ force: true });
    await page.getByRole('menuitem', { name: 'OpenAI-compatible API' }).click({ force: true });
    await sheet.getByRole('textbox', { name: 'Provider Name', exact: true }).click({ force: true });
    await page.keyboard.type('My server');
    await sheet.getByRole('textbox', { name: 'API Base URL', exact: true }).click({ force: true });
    await page.keyboard.type(baseURL);
    // The warning under a plain-HTTP address shows once the address is taken.
    await sheet.getByText('HTTP requests, including note and chat content and API keys, are not encrypted.').waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Verify', exact: true }).click({ force: true });
    await sheet.getByText('Verified', { exact: true }).waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Fetch Models', exact: true }).click({ force: true });
    const picker = page.getByRole('dialog', { name: 'Select Models', exact: true });
    await picker.getByRole('button', { name: 'local-chat', exact: true }).click({ force: true });
    await picker.getByRole('button', { name: 'Add Selected', exact: true }).click({ force: true });
    await picker.waitFor({ state: 'hidden' });
    // The model's row is drawn, and the sheet grown to it, before Save is clicked where it now is:
    // a click placed by the shorter sheet meets the taller one on the desktop.
    await sheet.getByRole('button', { name: 'Remove model', exact: true }).waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Save', exact: true }).click({ force: true });
    await sheet.waitFor({ state: 'hidden' });
    // Settings closed (Command-W), so that the note is in view again.
    await page.keyboard.press('Meta+KeyW');
    await window.waitFor({ state: 'hidden' });

    // 4. In Notes, a click in the note, then the launcher's button for the assistant.
    await editor.click();
    await page.getByRole('button', { name: 'Open the AI assistant for this note', exact: true }).click();
    const assistant = page.getByRole('group', { name: 'Assistant', exact: true });
    await assistant.waitFor({ state: 'visible' });
    await assistant.locator('[data-kind=platformView]').first().click({ force: true });
    await page.keyboard.type('What is this note about?');
    await page.keyboard.press('Meta+Enter');
    await assistant.getByText('The note welcomes you to Notes.').waitFor({ state: 'visible' });
    if (questions.length !== 1) fail(`The server was asked ${questions.length} questions`);
    if (!questions[0].includes('What is this note about?')) fail('The question did not reach the server');
    if (!questions[0].includes('Welcome to Notes')) fail(`The note did not go with the question:\n${questions[0]}`);
    const screenshot = join(outputFolder, 'readme-first-answer.png');
    await page.screenshot({ path: screenshot });
    console.log(`Screenshot: ${screenshot}`);
  });
} finally {
  server.close();
}
console.log('README first answer test passed');
