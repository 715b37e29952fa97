// A long note previewed in quick open, as a person reads it on the screen page: 150 paragraphs
// are pasted into a new note, Command-O finds it and the preview toggle shows its text, drawn from
// its first paragraph down, one line each in order, as a short note's is. A screenshot of it.
//
//   node long-preview-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, waitForStoreBody, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('long-preview-test.mjs');

const editorSelector = '[role=textbox][aria-label=Note]';
const paragraphs = 150;  // within what the preview shows of a note
const lines = ['Long reading list'];
for (let i = 1; i <= paragraphs; i++) lines.push(`Paragraph ${i} of the reading list.`);

await withOndrel({ ondrel, outputFolder }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Welcome to Notes'), editorSelector);

  // A new note, and the long text pasted into it (the page hands a paste to the desktop).
  await editor.click();
  await page.keyboard.press('Meta+KeyN');
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === '', editorSelector);
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  }, lines.join('\n\n'));
  // The editor keeps the caret in view: after the paste it shows the note's end.
  await page.waitForFunction(([s, last]) => document.querySelector(s)?.textContent.includes(last), [editorSelector, `Paragraph ${paragraphs} of`]);
  await waitForStoreBody(home, (body) => body.includes(`Paragraph ${paragraphs} of`), 'The pasted note did not reach the Notes store');

  // Quick open finds it; the preview shows its first paragraphs.
  await page.keyboard.press('Meta+KeyO');
  const panel = page.getByRole('group', { name: 'Quick Open', exact: true });
  await panel.waitFor({ state: 'visible' });
  await page.keyboard.type('reading list');
  await panel.getByText('Long reading list', { exact: true }).first().waitFor({ state: 'visible' });
  await panel.getByRole('button', { name: 'Show preview', exact: true }).click();
  const first = panel.getByText('Paragraph 1 of the reading list', { exact: false }).first();
  await first.waitFor({ state: 'visible' });
  // The paragraphs in the preview's height, each drawn once, in order, one under the other.
  const tops = [];
  for (let i = 1; i <= 8; i++) {
    const line = panel.getByText(`Paragraph ${i} of the reading list.`, { exact: true });
    await line.waitFor({ state: 'visible' });
    tops.push((await line.boundingBox()).y);
  }
  for (let i = 1; i < tops.length; i++) {
    if (!(tops[i] > tops[i - 1])) fail(`Paragraph ${i + 1} is not drawn under paragraph ${i}`);
  }
  const screenshot = join(outputFolder, 'long-preview.png');
  await page.screenshot({ path: screenshot });
  console.log(`Screenshot: ${screenshot}`);
});
console.log('long preview test passed');
