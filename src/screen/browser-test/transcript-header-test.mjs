// The assistant's header over a long transcript scrolled under it, as a person sees it: under
// the header's band the transcript is drawn no stronger than the fade it carries there (clear at
// the panel's top, opaque 88 points down), so the header's pixels are those of the header alone
// within that bound; under the header's own band (its buttons and title) the rows are cut off: the
// buttons' faces stay as they are alone even with the transcript put in front of them. Checked twice: with the long question's bubble (on the right) under
// New chat, Chat history and Pin, and with the answer's text (on the left) under Close.
// Screenshots of the band with the transcript, alone and with the transcript put in front. Last,
// the composer's card over the rows scrolling on behind it: they are blurred away under its
// material, not read through it.
//
//   node transcript-header-test.mjs <ondrel executable> <output folder>
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  arguments_, channelDifference as difference, fail, finishSetup, loopbackModelPreferences,
  notesReady, openAssistant, pngPixels as pixels, startLoopbackModel, withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('transcript-header-test.mjs');
// Paragraphs that wrap across the transcript's whole width, so that rows pass under every button.
const longAnswer = Array.from({ length: 30 }, (_, i) => `Paragraph ${i + 1}: ${'a row of words that runs on across the whole width of the panel '.repeat(3).trim()}.`).join('\n\n');
const model = await startLoopbackModel(() => longAnswer);
const question = `Tell me a lot, ${'in a question long enough to wrap over several lines of its bubble '.repeat(2).trim()}.`;

// The mask's alpha `y` points down the transcript, from the CSS gradient's colour stops.
function alphaAt(stops, y) {
  if (y <= stops[0][0]) return stops[0][1];
  for (let i = 1; i < stops.length; i++) {
    const [y0, a0] = stops[i - 1], [y1, a1] = stops[i];
    if (y <= y1) return y1 === y0 ? a1 : a0 + (a1 - a0) * (y - y0) / (y1 - y0);
  }
  return stops.at(-1)[1];
}

// A wide panel (its saved frame, in the desktop's coordinates), so that the question's bubble on
// the right reaches under the header's buttons there.
const preferences = {
  ...loopbackModelPreferences(model),
  'AIAssistantPanelController.savedPanelFrame': { type: 'string', value: '{{300, 100}, {760, 684}}' },
  'AIAssistantPanelController.savedPanelFrameVersion': { type: 'int', value: 7 },
};

// Scrolls the transcript until the middle of `row` stands level with the Close button's.
async function scrollLevelWithHeader(page, assistant, row) {
  const close = await assistant.getByRole('button', { name: 'Close', exact: true }).first().boundingBox();
  const box = await row.boundingBox();
  const distance = Math.round(box.y + box.height / 2 - (close.y + close.height / 2));
  await page.mouse.wheel(0, distance);
  await page.waitForFunction(([el, y]) => Math.abs(el.getBoundingClientRect().top - y) < 1, [await row.elementHandle(), box.y - distance]);
  await page.evaluate(() => document.fonts.ready);
}

// The header's band as drawn, without the transcript and with the transcript in front: the
// fade's bound holds everywhere, and `buttons` (with rows under them) are drawn in front.
async function checkHeader(page, assistant, label, buttons) {
  const fade = await page.evaluate(() => {
    const el = [...document.querySelectorAll('[data-kind]')].find((e) => getComputedStyle(e).maskImage.startsWith('linear-gradient') && /Paragraph 1:/.test(e.textContent));
    if (!el) return null;
    el.dataset.testTranscript = 'yes';
    const stops = [...getComputedStyle(el).maskImage.matchAll(/rgba?\(0, 0, 0(?:, ([\d.]+))?\) ([\d.]+)px/g)]
      .map((m) => [Number(m[2]), m[1] === undefined ? 1 : Number(m[1])]);
    const r = el.getBoundingClientRect();
    return { top: r.top, left: r.left, width: r.width, stops };
  });
  if (!fade || fade.stops.length < 2) fail(`The transcript carries no fade: ${JSON.stringify(fade)}`);
  if (alphaAt(fade.stops, 0) !== 0 || alphaAt(fade.stops, 88) !== 1) fail(`The fade does not go from clear to opaque over 88 points: ${JSON.stringify(fade.stops)}`);

  const band = { x: Math.ceil(fade.left), y: Math.ceil(fade.top), width: Math.floor(fade.width) - 1, height: 88 };
  const transcript = page.locator('[data-test-transcript=yes]');
  const shots = {};
  for (const [name, style] of [['with-transcript', {}], ['alone', { visibility: 'hidden' }], ['transcript-in-front', { zIndex: '1000' }]]) {
    await transcript.evaluate((el, s) => Object.assign(el.style, { visibility: '', zIndex: '' }, s), style);
    shots[name] = await page.screenshot({ clip: band });
    writeFileSync(join(outputFolder, `header-${label}-${name}.png`), shots[name]);
  }
  await transcript.evaluate((el) => Object.assign(el.style, { visibility: '', zIndex: '' }));
  const drawn = await pixels(page, shots['with-transcript']);
  const alone = await pixels(page, shots.alone);
  const inFront = await pixels(page, shots['transcript-in-front']);

  // No pixel differs from the header alone by more than the fade lets the transcript through
  // there (and rows do pass under the band); under the header's own band (its buttons and title,
  // 56 points) nothing of the transcript is drawn at all.
  let strongest = 0;
  for (let y = 0; y < drawn.height; y++) {
    const underHeader = band.y - fade.top + y + 0.5 < 56;
    const bound = underHeader ? 12 : 255 * alphaAt(fade.stops, band.y - fade.top + y + 0.5) + 12;
    for (let x = 0; x < drawn.width; x++) {
      const d = difference(drawn, alone, x, y);
      strongest = Math.max(strongest, d);
      if (d > bound) fail(`${label}: the transcript is drawn at full strength under the header at (${x}, ${y}): ${d} > ${bound.toFixed(0)}`);
    }
  }
  if (strongest < 40) fail(`${label}: no row of the transcript passes under the header`);

  // The round buttons' faces (their inner circles) are drawn over the rows passing under them.
  for (const name of buttons) {
    const r = await assistant.getByRole('button', { name, exact: true }).first().boundingBox();
    const cx = r.x + r.width / 2 - band.x, cy = r.y + r.height / 2 - band.y, radius = 0.7 * Math.min(r.width, r.height) / 2;
    let behind = 0, front = 0;
    for (let y = Math.floor(cy - radius); y <= Math.ceil(cy + radius); y++) {
      for (let x = Math.floor(cx - radius); x <= Math.ceil(cx + radius); x++) {
        if ((x - cx) ** 2 + (y - cy) ** 2 > radius ** 2) continue;
        behind = Math.max(behind, difference(drawn, alone, x, y));
        front = Math.max(front, difference(inFront, alone, x, y));
      }
    }
    // The rows under them are cut off at the header's edge: even put in front of the buttons,
    // nothing of them shows on their faces.
    const face = JSON.stringify({ name, behind, front });
    if (behind > 24 || front > 24) fail(`${label}: the transcript is drawn over the ${name} button: ${face}`);
  }
}

// The composer's card over the rows scrolling on behind it: they are blurred away under its
// material, not read through it.
async function checkComposer(page, assistant, modelName) {
  const field = await assistant.locator('[data-kind=platformView]:has(.tv)').last().boundingBox();
  // Between the field's line (where the caret blinks) and the toolbar's model button.
  const model = await assistant.getByText(modelName, { exact: true }).first().boundingBox();
  const top = Math.ceil(field.y + 20);
  const clip = { x: Math.ceil(field.x), y: top, width: Math.floor(field.width), height: Math.floor(model.y - top) };
  const transcript = page.locator('[data-test-transcript=yes]');
  const shots = {};
  for (const [name, style] of [['with-transcript', {}], ['alone', { visibility: 'hidden' }], ['transcript-in-front', { zIndex: '1000' }]]) {
    await transcript.evaluate((el, s) => Object.assign(el.style, { visibility: '', zIndex: '' }, s), style);
    const png = await page.screenshot({ clip });
    writeFileSync(join(outputFolder, `composer-${name}.png`), png);
    shots[name] = await pixels(page, png);
  }
  await transcript.evaluate((el) => Object.assign(el.style, { visibility: '', zIndex: '' }));
  let behind = 0, front = 0;
  for (let y = 0; y < shots.alone.height; y++) {
    for (let x = 0; x < shots.alone.width; x++) {
      behind = Math.max(behind, difference(shots['with-transcript'], shots.alone, x, y));
      front = Math.max(front, difference(shots['transcript-in-front'], shots.alone, x, y));
    }
  }
  if (front < 48) fail(`No row passes under the composer: ${JSON.stringify({ behind, front })}`);
  if (behind > 24) fail(`The transcript reads through the composer's card: ${JSON.stringify({ behind, front })}`);
}

try {
  await withOndrel({ ondrel, outputFolder, preferences }, async ({ page }) => {
    await finishSetup(page);
    const { editor } = await notesReady(page);
    const assistant = await openAssistant(page, editor);
    await assistant.locator('[data-kind=platformView]').last().click({ force: true });
    await page.keyboard.type(question);
    await page.keyboard.press('Enter');
    await assistant.getByText(/^Paragraph 30:/).waitFor({ state: 'attached' });

    // Scrolled to the transcript's start, then on until the question's bubble stands level with
    // the header's buttons, and later the answer's third paragraph.
    const panel = await assistant.boundingBox();
    await page.mouse.move(panel.x + panel.width / 2, panel.y + panel.height / 2);
    for (let i = 0; i < 40; i++) await page.mouse.wheel(0, -400);
    await assistant.getByText(/^Paragraph 1:/).waitFor({ state: 'visible' });
    const bubble = assistant.locator('[data-kind=platformView]').filter({ hasText: 'Tell me a lot' }).first();
    await scrollLevelWithHeader(page, assistant, bubble);
    await checkHeader(page, assistant, 'question', ['New chat (⌘N)', 'Chat history (⌘Y)', 'Pin']);
    await page.screenshot({ path: join(outputFolder, 'transcript-header-question.png') });
    await scrollLevelWithHeader(page, assistant, assistant.getByText(/^Paragraph 3:/));
    await checkHeader(page, assistant, 'answer', ['Close']);
    await checkComposer(page, assistant, 'echo');
    await page.screenshot({ path: join(outputFolder, 'transcript-header-answer.png') });
  });
} finally {
  model.close();
}
console.log('transcript header test passed');
