// The application's own artwork as a person sees it on the screen page: the launcher's assistant
// button draws the sparkle drawing, the command palette's rows draw their command drawings, the
// formatting toolbar's buttons draw their drawings (distinct pixels for distinct names), and the
// assistant's "@" picker offers the current note with the Notes application icon read from its
// icon file. Each drawing is checked on screen (its pixels differ from the same place without it)
// and in the image itself (a figure of the asked size in pixels, neither empty nor a filled tile).
//
//   node artwork-test.mjs <ondrel executable> <output folder>
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { arguments_, fail, finishSetup, kWait, notesReady, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('artwork-test.mjs');
const hash = (png) => createHash('sha256').update(png).digest('hex');

// What an image element shows: the pixel size of its image, the share of it covered, and the
// average colour of its top rows (for a template image, the mask it draws through).
async function imageFacts(element) {
  return element.evaluate(async (el) => {
    const url = el.tagName === 'IMG' ? el.src : /url\("?([^")]*)"?\)/.exec(getComputedStyle(el).maskImage)?.[1];
    if (!url) return null;
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let covered = 0;
    const top = [0, 0, 0];
    let topCount = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 128) covered++;
      const y = Math.floor(i / 4 / canvas.width);
      if (y > canvas.height * 0.15 && y < canvas.height * 0.25 && data[i + 3] === 255) {
        for (let c = 0; c < 3; c++) top[c] += data[i + c];
        topCount++;
      }
    }
    return {
      width: canvas.width, height: canvas.height, share: covered / (canvas.width * canvas.height),
      top: topCount ? top.map((v) => Math.round(v / topCount)) : null,
      box: { width: el.getBoundingClientRect().width, height: el.getBoundingClientRect().height },
    };
  });
}

// The drawing is on screen: the element's pixels change when it is hidden.
async function drawnOnScreen(element, what) {
  const clip = await element.boundingBox();
  const page = element.page();
  const shown = hash(await page.screenshot({ clip }));
  await element.evaluate((el) => { el.style.visibility = 'hidden'; });
  const hidden = hash(await page.screenshot({ clip }));
  await element.evaluate((el) => { el.style.visibility = ''; });
  if (shown === hidden) fail(`${what} draws nothing on the screen`);
  return shown;
}

// A template drawing named `name` inside `container`: a figure, sharp at the screen's scale.
async function checkArtwork(container, name, what) {
  const element = container.locator(`.sym[data-image="${name}"]`).first();
  await element.waitFor({ state: 'visible' });
  await element.page().waitForFunction((el) => getComputedStyle(el).maskImage.startsWith('url('), await element.elementHandle());
  const facts = await imageFacts(element);
  if (!facts) fail(`${what} has no image`);
  if (facts.width < facts.box.width * 2 - 1) fail(`${what} is drawn from too few pixels: ${JSON.stringify(facts)}`);
  if (facts.share < 0.03 || facts.share > 0.9) fail(`${what} is not a figure: ${JSON.stringify(facts)}`);
  return drawnOnScreen(element, what);
}

await withOndrel({ ondrel, outputFolder }, async ({ page }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Welcome to Notes'));
  await editor.click();

  // The launcher beside Notes: the assistant button draws the sparkle.
  const assistantButton = page.getByRole('button', { name: 'Open the AI assistant for this note', exact: true });
  await checkArtwork(assistantButton, 'ai_cute_re', "The launcher's assistant button");
  await page.screenshot({ path: join(outputFolder, 'launcher.png') });

  // The command palette: each row with a drawing of its own shows it.
  await page.keyboard.press('Meta+KeyK');
  await page.getByText('Copy Note as Markdown', { exact: true }).waitFor({ state: 'visible' });
  await page.screenshot({ path: join(outputFolder, 'palette.png') });
  // The rows in sight (the list scrolls; rows below its end are clipped away).
  const paletteNames = await page.evaluate(() => [...new Set([...document.querySelectorAll('.sym[data-image^="command_palette_"]')]
    .filter((e) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return hit && e.closest('[role=button], [role=option], [data-id]')?.contains(hit);
    })
    .map((e) => e.dataset.image))]);
  if (paletteNames.length < 4) fail(`The palette draws too few of its drawings: ${paletteNames}`);
  for (const name of paletteNames) await checkArtwork(page.locator('body'), name, `The palette's ${name}`);
  await page.keyboard.press('Escape');
  await page.getByText('Copy Note as Markdown', { exact: true }).waitFor({ state: 'hidden' });

  // The formatting toolbar over a selection: every button draws its drawing; different names
  // draw different pixels.
  const box = await editor.boundingBox();
  await page.mouse.move(box.x + 5, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + 100, box.y + 50, { steps: 5 });
  await page.mouse.up();
  const drawn = new Map();
  for (const label of ['Title', 'Bold', 'Italic', 'Underline', 'Strikethrough', 'Add Link', 'Code Block', 'Table']) {
    const button = page.getByRole('button', { name: label, exact: true });
    await button.waitFor({ state: 'visible' });
    const name = await button.locator('.sym[data-image]').first().getAttribute('data-image');
    if (!name) fail(`The toolbar's ${label} button draws no artwork`);
    const pixels = await checkArtwork(button, name, `The toolbar's ${label} button`);
    for (const [other, seen] of drawn) if (seen === pixels) fail(`${label} and ${other} draw the same pixels`);
    drawn.set(label, pixels);
  }
  await page.screenshot({ path: join(outputFolder, 'formatting-toolbar.png') });
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Bold', exact: true }).waitFor({ state: 'detached' });

  // The assistant's "@" picker offers the current note with the Notes icon: the icon file's
  // yellow binding across its top.
  await editor.click();
  await assistantButton.click();
  const assistant = page.getByRole('group', { name: 'Assistant', exact: true });
  try {
    await assistant.waitFor({ state: 'visible', timeout: kWait });
  } catch (error) {
    await page.screenshot({ path: join(outputFolder, 'assistant-failure.png') });
    throw error;
  }
  await assistant.locator('[data-kind=platformView]').last().click({ force: true });
  await page.keyboard.type('@');
  const icon = assistant.locator('img.pix').first();
  await icon.waitFor({ state: 'visible' });
  const facts = await imageFacts(icon);
  const [r, g, b] = facts?.top ?? [0, 0, 0];
  if (!(r > 200 && g > 150 && b < 120)) fail(`The Notes icon is not the Notes drawing: ${JSON.stringify(facts)}`);
  await drawnOnScreen(icon, 'The Notes icon');
  await page.screenshot({ path: join(outputFolder, 'assistant-mention.png') });
});
console.log('artwork test passed');
