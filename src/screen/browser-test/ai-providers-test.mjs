// The Providers pane as a person uses it: Settings opened from the status menu, Providers, "Add API
// Provider" for an OpenAI-compatible server of their own (a loopback server that lists its models),
// Verify shows "Verified", Fetch Models offers the server's models in the picker sheet, two are
// added and saved; then ondrel restarts on the same home, the provider is listed and answers in
// the assistant opened from the status menu. On the way it sees the ChatGPT and Grok accounts
// (unavailable while the build's sign-in settings are empty) and the Antigravity agent listed, and
// the GLM coding plan's sheet whose key link follows its region.
// The provider is saved with a key; when the server refuses a question with a 401 whose body
// echoes the request's key (as some servers do), the page shows the key masked, and no message of
// the page's event stream holds it. Takes a screenshot of each step it shows.
//
//   node ai-providers-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { arguments_, fail, finishSetup, launchBrowser, notesReady, withOndrel, clickComposer } from './support.mjs';

const { ondrel, outputFolder } = arguments_('ai-providers-test.mjs');

// The user's own server: GET /v1/models lists three models, POST /v1/chat/completions streams the
// answer (a title request gets "Greeting").
const asked = [];
const server = createServer((request, response) => {
  let body = '';
  request.on('data', (data) => { body += data; });
  request.on('end', () => {
    if (request.method === 'GET' && request.url === '/v1/models') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ data: [{ id: 'alpha-chat' }, { id: 'beta-chat' }, { id: 'gamma-chat' }] }));
      return;
    }
    if (request.method !== 'POST' || request.url !== '/v1/chat/completions') {
      response.writeHead(404).end();
      return;
    }
    if (body.includes('Read my key back')) {
      response.writeHead(401, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ error: { message: `Incorrect API key provided: ${request.headers.authorization}`, type: 'invalid_request_error' } }));
      return;
    }
    const title = body.includes('Generate the chat title');
    if (!title) asked.push(JSON.parse(body).model);
    const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    response.end(chunk({ role: 'assistant', content: title ? 'Greeting' : 'The loopback provider answers' }, null) +
                 chunk({}, 'stop') + 'data: [DONE]\n\n');
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const baseURL = `http://127.0.0.1:${server.address().port}/v1`;
const key = 'sk-loopback-echoed-0123456789';

// The assistant's shortcut (Option-Command-J) and Return to send.
const preferences = {
  assistantShortcut: { type: 'string', value: `38|${(1 << 19) | (1 << 20)}|J` },
  assistantSendShortcut: { type: 'string', value: 'returnKey' },
};

async function openProviders(page) {
  const { statusItem } = await notesReady(page);
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const window = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await window.waitFor({ state: 'visible' });
  await window.getByRole('button', { name: 'Providers', exact: true }).click({ force: true });
  await window.getByRole('button', { name: 'Add API Provider', exact: true }).waitFor({ state: 'visible' });
  return window;
}

const home = mkdtempSync(join(outputFolder, 'home-'));
const browser = await launchBrowser();
try {
  await withOndrel({ ondrel, outputFolder, home, preferences, browser }, async ({ page }) => {
    await finishSetup(page);
    const window = await openProviders(page);
    // The accounts and the agent, each with what a person can do about it.
    for (const text of ['ChatGPT Codex', 'Grok (xAI)', 'Antigravity', 'Not installed']) {
      await window.getByText(text, { exact: true }).first().waitFor({ state: 'visible' });
    }
    await window.getByRole('button', { name: 'Install', exact: true }).waitFor({ state: 'visible' });
    // The sign-ins' build settings are empty in the builds tests run: both accounts say so, and
    // neither offers a sign-in that could only fail.
    const unavailable = window.getByText('Unavailable in this build', { exact: true });
    await unavailable.nth(1).waitFor({ state: 'visible' });
    for (const name of ['Sign in with ChatGPT', 'Sign in with Grok']) {
      if (await window.getByRole('button', { name, exact: true }).count() !== 0) fail(`"${name}" is offered`);
    }
    await page.screenshot({ path: join(outputFolder, 'ai-providers-empty.png') });

    // The GLM coding plan: its key link names the vendor of the chosen region.
    {
      await window.getByRole('button', { name: 'Add API Provider', exact: true }).click({ force: true });
      const sheet = page.getByRole('dialog', { name: 'API Provider', exact: true });
      await sheet.waitFor({ state: 'visible' });
      await sheet.getByRole('button', { name: 'Provider', exact: true }).click({ force: true });
      await page.getByRole('menuitem', { name: 'GLM Coding Plan' }).click({ force: true });
      await sheet.getByText('Get your key from', { exact: true }).waitFor({ state: 'visible' });
      await sheet.getByRole('button', { name: 'Z.ai', exact: true }).waitFor({ state: 'visible' });
      await sheet.getByRole('button', { name: 'China', exact: true }).click({ force: true });
      await sheet.getByRole('button', { name: 'BigModel', exact: true }).waitFor({ state: 'visible' });
      await page.screenshot({ path: join(outputFolder, 'ai-providers-glm.png') });
      await sheet.getByRole('button', { name: 'Cancel', exact: true }).click({ force: true });
      await sheet.waitFor({ state: 'hidden' });
    }

    // Add API Provider: the OpenAI-compatible kind, a name and the loopback base URL.
    await window.getByRole('button', { name: 'Add API Provider', exact: true }).click({ force: true });
    const sheet = page.getByRole('dialog', { name: 'API Provider', exact: true });
    await sheet.waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Provider', exact: true }).click({ force: true });
    await page.getByRole('menuitem', { name: 'OpenAI-compatible API' }).click({ force: true });
    await sheet.getByRole('textbox', { name: 'Provider Name', exact: true }).click({ force: true });
    await page.keyboard.type('Loopback');
    await sheet.getByRole('textbox', { name: 'API Base URL', exact: true }).click({ force: true });
    await page.keyboard.type(baseURL);
    await sheet.getByText('HTTP requests, including note and chat content and API keys, are not encrypted.').waitFor({ state: 'visible' });
    await sheet.getByRole('textbox', { name: 'API Key (Optional)', exact: true }).click({ force: true });
    await page.keyboard.type(key);

    await sheet.getByRole('button', { name: 'Verify', exact: true }).click({ force: true });
    await sheet.getByText('Verified', { exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-providers-verified.png') });

    // Fetch Models: the picker lists the server's models; two are ticked and added.
    await sheet.getByRole('button', { name: 'Fetch Models', exact: true }).click({ force: true });
    const picker = page.getByRole('dialog', { name: 'Select Models', exact: true });
    await picker.waitFor({ state: 'visible' });
    for (const name of ['alpha-chat', 'beta-chat', 'gamma-chat']) await picker.getByRole('button', { name, exact: true }).waitFor({ state: 'visible' });
    await picker.getByRole('button', { name: 'alpha-chat', exact: true }).click({ force: true });
    await picker.getByRole('button', { name: 'beta-chat', exact: true }).click({ force: true });
    await page.screenshot({ path: join(outputFolder, 'ai-providers-picker.png') });
    await picker.getByRole('button', { name: 'Add Selected', exact: true }).click({ force: true });
    await picker.waitFor({ state: 'hidden' });
    await sheet.getByText('Fetched 2 models.', { exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-providers-models.png') });

    await sheet.getByRole('button', { name: 'Save', exact: true }).click({ force: true });
    await sheet.waitFor({ state: 'hidden' });
    await window.getByText('Loopback', { exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-providers-saved.png') });
  });

  // The same home again: the provider is listed and answers in the assistant.
  await withOndrel({ ondrel, outputFolder, home, browser }, async ({ page, url }) => {
    const window = await openProviders(page);
    await window.getByText('Loopback', { exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-providers-restarted.png') });

    // The assistant from the status menu, over the note.
    const { editor, statusItem } = await notesReady(page);
    await editor.click({ force: true });
    await statusItem.click();
    await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Open Assistant' }).click();
    const assistant = page.getByRole('group', { name: 'Assistant', exact: true });
    await assistant.waitFor({ state: 'visible' });
    await clickComposer(assistant);
    await page.keyboard.type('Which provider is this?');
    await page.keyboard.press('Enter');
    await assistant.getByText('The loopback provider answers').waitFor({ state: 'visible' });
    if (!asked.length || !asked[0].endsWith('chat')) fail(`The loopback server was asked for ${asked.join(', ')}`);
    await page.screenshot({ path: join(outputFolder, 'ai-providers-answer.png') });

    // The page's event stream, read as a second page would from here on.
    await page.evaluate((search) => {
      window.streamed = [];
      const events = new EventSource(`/events${search}`);
      events.onmessage = (event) => window.streamed.push(event.data);
    }, new URL(url).search);
    await page.waitForFunction(() => window.streamed.length > 0);
    await assistant.locator('[data-kind=platformView]').first().click({ force: true });
    await page.keyboard.type('Read my key back');
    await page.keyboard.press('Enter');
    await assistant.getByText('Incorrect API key provided: ****6789', { exact: false }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'ai-providers-masked.png') });
    if ((await page.evaluate(() => document.body.innerText)).includes(key)) fail('The page shows the key');
    const streamed = await page.evaluate(() => window.streamed);
    if (!streamed.some((message) => message.includes('****6789'))) fail('The event stream never carried the error');
    if (streamed.some((message) => message.includes(key))) fail('The event stream carried the key');
  });
} finally {
  await browser.close();
  server.close();
  rmSync(home, { recursive: true, force: true });
}
console.log('ai providers test passed');
