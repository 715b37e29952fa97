// How the page takes a person's input: a click in the note after a selection made with the mouse
// puts the caret at the clicked character (the formatting toolbar that came up goes away); the
// composer's "Search web" pill opens the web-search picker, whose mode buttons change the pill and
// the stored setting, and Escape closes it; a long transcript scrolled with the wheel passes behind
// the panel's header; the stop button of a streaming answer has a name.
//
//   node screen-input-test.mjs <ondrel executable> <output folder>
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, kWait, loopbackModelPreferences, notesReady, openAssistant,
  withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('screen-input-test.mjs');

// The first question gets a long answer at once; the second one's answer starts and then waits
// until the test lets it end.
const longAnswer = Array.from({ length: 60 }, (_, i) => `Line ${i + 1} of a long answer.`).join('\n\n');
let releaseStream = () => {};
let questions = 0;
const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
const server = createServer((request, response) => {
  let body = '';
  request.on('data', (data) => { body += data; });
  request.on('end', () => {
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    if (body.includes('Generate the chat title')) {
      response.end(chunk({ role: 'assistant', content: 'Greeting' }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
      return;
    }
    questions++;
    if (questions === 1) {
      response.end(chunk({ role: 'assistant', content: longAnswer }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
      return;
    }
    response.write(chunk({ role: 'assistant', content: 'Thinking it over' }, null));
    releaseStream = () => response.end(chunk({}, 'stop') + 'data: [DONE]\n\n');
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const model = { modelID: 'custom-openai:loopback:echo', baseURL: `http://127.0.0.1:${server.address().port}/v1` };

// Where the page draws character `index` of the editor's line `line` (a box in page pixels).
const characterBox = (page, line, index) => page.evaluate(([l, i]) => {
  const row = document.querySelectorAll('[role=textbox][aria-label=Note] .line')[l];
  const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  let left = i;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (left < node.length) {
      const range = document.createRange();
      range.setStart(node, left);
      range.setEnd(node, left + 1);
      const r = range.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height, text: row.textContent };
    }
    left -= node.length;
  }
  return null;
}, [line, index]);

// A click at the centre of a locator's box, as a person's pointer lands (the page sends the point
// to the desktop, which finds what is under it).
const clickCentre = async (page, locator) => {
  const box = await locator.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
};

try {
  await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page, home }) => {
    await finishSetup(page);
    const { editor } = await notesReady(page);
    await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note] .line')?.textContent === 'Welcome to Notes');

    // "anything" on the third line, selected with the mouse: the toolbar comes up.
    const third = await characterBox(page, 2, 0);
    if (!third || !third.text.startsWith('Write anything')) fail(`The note's third line is ${JSON.stringify(third)}`);
    const from = await characterBox(page, 2, 6);
    const to = await characterBox(page, 2, 14);
    await page.mouse.move(from.x + 1, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + 1, to.y + to.height / 2, { steps: 5 });
    await page.mouse.up();
    const bold = page.getByRole('button', { name: 'Bold', exact: true });
    await bold.waitFor({ state: 'visible' });
    const noteEditor = page.locator('[role=textbox][aria-label=Note]');
    if (!(await noteEditor.locator('.selection').count())) fail('The selection made with the mouse is not drawn');
    const toolbar = await bold.evaluate((b) => b.closest('.k-window').getBoundingClientRect().toJSON());

    // The first click elsewhere in the text, away from the toolbar: between "Welcome" and " to
    // Notes" on the title line. The selection goes, the caret stands there, and typing lands there.
    const space = await characterBox(page, 0, 7);
    const point = { x: space.x + 1, y: space.y + space.height / 2 };
    if (point.x >= toolbar.left && point.x <= toolbar.right && point.y >= toolbar.top && point.y <= toolbar.bottom) {
      fail(`The click point ${JSON.stringify(point)} is under the toolbar ${JSON.stringify(toolbar)}`);
    }
    await page.mouse.click(point.x, point.y);
    await bold.waitFor({ state: 'detached' });
    await noteEditor.locator('.caret').waitFor({ state: 'visible' });
    if (await noteEditor.locator('.selection').count()) fail('The click left a selection');
    await page.keyboard.type('Z');
    await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note] .line')?.textContent === 'WelcomeZ to Notes');
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note] .line')?.textContent === 'Welcome to Notes');

    // The assistant, from Notes with its shortcut.
    const assistant = await openAssistant(page, editor);

    // The "Search web" pill opens the picker; Auto in it changes the pill and the stored setting.
    const pill = assistant.getByRole('button', { name: 'Search web', exact: true });
    await pill.waitFor({ state: 'visible' });
    if ((await pill.textContent()).trim() !== 'Off') fail(`The pill reads ${await pill.textContent()}`);
    // Clicked as the browser finds it: nothing drawn in front of the pill takes the click.
    await pill.click();
    const picker = page.locator('.k-window', { has: page.getByText('Search Mode', { exact: true }) });
    await picker.waitFor({ state: 'visible' });
    for (const text of ['Web Search', 'Search With', 'Native Search', 'Extension Search']) {
      await picker.getByText(text, { exact: true }).first().waitFor({ state: 'visible' });
    }
    const native = picker.getByText('Native Search', { exact: true }).first();
    const nativeOpacity = await native.evaluate((t) => {
      let opacity = 1;
      for (let e = t; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      const colour = getComputedStyle(t).color.match(/[\d.]+/g).map(Number);
      return opacity * (colour.length > 3 ? colour[3] : 1);
    });
    if (nativeOpacity < 0.1) fail(`The unavailable Native Search row is drawn too faint to read (${nativeOpacity})`);
    await page.screenshot({ path: join(outputFolder, 'web-search-picker.png') });
    await clickCentre(page, picker.getByRole('button', { name: 'Auto', exact: true }));
    await page.waitForFunction((p) => p.textContent.trim() === 'Auto', await pill.elementHandle());
    const stored = () => JSON.parse(readFileSync(join(home, 'Library', 'Preferences', 'com.ondrel.Ondrel.json'), 'utf8')).assistantWebSearchMode;
    for (let i = 0; i < kWait / 100 && stored()?.value !== 'auto'; i++) await page.waitForTimeout(100);
    if (stored()?.value !== 'auto') fail(`The stored web-search mode is ${JSON.stringify(stored())}`);
    await page.screenshot({ path: join(outputFolder, 'web-search-auto.png') });
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    await clickCentre(page, pill);
    await picker.waitFor({ state: 'visible' });
    await clickCentre(page, picker.getByRole('button', { name: 'Off', exact: true }));
    await page.waitForFunction((p) => p.textContent.trim() === 'Off', await pill.elementHandle());
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });

    // A long answer scrolled under the header: the transcript fades out towards the panel's top
    // edge, and the header's buttons stay in front of it.
    await assistant.locator('[data-kind=platformView]').last().click({ force: true });
    await page.keyboard.type('Tell me a lot');
    await page.keyboard.press('Enter');
    await assistant.getByText('Line 60 of a long answer.', { exact: true }).waitFor({ state: 'attached' });
    const panel = await assistant.boundingBox();
    await page.mouse.move(panel.x + panel.width / 2, panel.y + panel.height / 2);
    for (let i = 0; i < 40; i++) await page.mouse.wheel(0, -400);
    const firstLine = assistant.getByText('Line 1 of a long answer.', { exact: true });
    await firstLine.waitFor({ state: 'visible' });
    const top = (await firstLine.boundingBox()).y;
    const close = assistant.getByRole('button', { name: 'Close', exact: true }).first();
    const closeBox = await close.boundingBox();
    // Far enough for lines to pass under the Close button.
    await page.mouse.wheel(0, top - closeBox.y + 40);
    await page.waitForFunction(([el, y]) => el.getBoundingClientRect().bottom < y, [await firstLine.elementHandle(), closeBox.y]);
    const underClose = await page.evaluate(([x, y]) => {
      const stack = document.elementsFromPoint(x, y);
      const button = stack.findIndex((e) => e.getAttribute('aria-label') === 'Close');
      const text = stack.findIndex((e) => /of a long answer/.test(e.textContent) && e.classList.contains('k-text'));
      return { button, text };
    }, [closeBox.x + closeBox.width / 2, closeBox.y + closeBox.height / 2]);
    if (underClose.button < 0 || (underClose.text >= 0 && underClose.text < underClose.button)) {
      fail(`The transcript is drawn in front of the header's Close button: ${JSON.stringify(underClose)}`);
    }
    await page.screenshot({ path: join(outputFolder, 'transcript-scrolled.png') });

    // While the next answer streams, the stop button has a name; it stops the answer.
    await assistant.locator('[data-kind=platformView]').last().click({ force: true });
    await page.keyboard.type('Think');
    await page.keyboard.press('Enter');
    await assistant.getByText('Thinking it over', { exact: true }).waitFor({ state: 'visible' });
    const stop = assistant.getByRole('button', { name: 'Stop response', exact: true });
    await stop.waitFor({ state: 'visible' });
    await clickCentre(page, stop);
    await stop.waitFor({ state: 'detached' });
    releaseStream();
  });
} finally {
  server.close();
}
console.log('screen input test passed');
