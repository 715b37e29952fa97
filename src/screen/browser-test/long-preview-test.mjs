// A long note previewed in quick open, as a person reads it on the screen page: 150 paragraphs
// are pasted under a new note's title, Command-O finds it and the preview toggle shows its text, drawn from
// its first paragraph down, one line each in order, as a short note's is. Its literal "*", "_"
// and "~~" are drawn as the characters they are, in no style the note lacks, and the wheel over
// the preview's text scrolls it. A screenshot of it.
//
//   node long-preview-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, waitForStoreBody, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('long-preview-test.mjs');

const editorSelector = '[role=textbox][aria-label=Note]';
const paragraphs = 150;  // within what the preview shows of a note
const lines = [];
const paragraph = (i) => `Paragraph ${i}: *rain* _tape_ ~~gone~~`;
for (let i = 1; i <= paragraphs; i++) lines.push(paragraph(i));

await withOndrel({ ondrel, outputFolder }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Welcome to Notes'), editorSelector);

  // A new note, and the long text pasted into it (the page hands a paste to the desktop).
  await editor.click();
  await page.keyboard.press('Meta+KeyN');
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === '', editorSelector);
  // Its title typed, then the body text pasted under it.
  await page.keyboard.type('Long reading list');
  await page.keyboard.press('Enter');
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  }, lines.join('\n\n'));
  // The editor keeps the caret in view: after the paste it shows the note's end.
  await page.waitForFunction(([s, last]) => document.querySelector(s)?.textContent.includes(last), [editorSelector, `Paragraph ${paragraphs}:`]);
  await waitForStoreBody(home, (body) => body.includes(`Paragraph ${paragraphs}:`), 'The pasted note did not reach the Notes store');

  // Quick open finds it; the preview shows its first paragraphs.
  await page.keyboard.press('Meta+KeyO');
  const panel = page.getByRole('group', { name: 'Quick Open', exact: true });
  await panel.waitFor({ state: 'visible' });
  await page.keyboard.type('reading list');
  await panel.getByText('Long reading list', { exact: true }).first().waitFor({ state: 'visible' });
  await panel.getByRole('button', { name: 'Show preview', exact: true }).click();
  const first = panel.getByText(paragraph(1), { exact: true });
  await first.waitFor({ state: 'visible' });
  // The paragraphs in the preview's height, each drawn once, in order, one under the other, with
  // their characters as the note has them.
  const tops = [];
  for (let i = 1; i <= 8; i++) {
    const line = panel.getByText(paragraph(i), { exact: true });
    await line.waitFor({ state: 'visible' });
    tops.push((await line.boundingBox()).y);
  }
  for (let i = 1; i < tops.length; i++) {
    if (!(tops[i] > tops[i - 1])) fail(`Paragraph ${i + 1} is not drawn under paragraph ${i}`);
  }
  // The note is plain text: no part of a line is drawn italic, bold, struck through or as code.
  const styles = await first.evaluate((line) => [line, ...line.querySelectorAll('*')].map((e) => {
    const s = getComputedStyle(e);
    return { text: e.textContent, italic: s.fontStyle, weight: s.fontWeight, line: s.textDecorationLine, font: s.fontFamily };
  }));
  for (const style of styles) {
    if (style.italic !== 'normal' || Number(style.weight) > 500 || style.line.includes('line-through') || style.font.includes('Mono'))
      fail(`The preview draws a style the note does not have: ${JSON.stringify(style)}`);
  }

  // The wheel over the preview's text scrolls it, as over any other part of it.
  const box = await first.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 400);
  await page.waitForFunction(([text, top]) => {
    const line = [...document.querySelectorAll('[role=group][aria-label="Quick Open"] *')]
      .find((e) => e.textContent === text && e.children.length === 0);
    return !line || line.getBoundingClientRect().y < top - 100;
  }, [paragraph(1), box.y], { timeout: 20_000 }).catch(() => fail('The wheel over the preview\'s text did not scroll it'));
  const screenshot = join(outputFolder, 'long-preview.png');
  await page.screenshot({ path: screenshot });
  console.log(`Screenshot: ${screenshot}`);
});
console.log('long preview test passed');
