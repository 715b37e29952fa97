// What the page draws is what a person expects: the status menu closes with Escape, the formatting
// toolbar's buttons draw the symbols of their names (distinct pixels for distinct names), the
// inline panel's buttons read in full and its word diff stands clear of the selection, the
// composer shows its placeholder and then the typed text, the greeting's glyphs are drawn (not the
// missing-glyph box), the question is drawn in its bubble with its note chip's icon, inline math
// stands in its sentence, before the full stop that follows it, and a code block's language label
// reads in full.
//
//   node screen-fidelity-test.mjs <ondrel executable> <output folder>
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, loopbackModelPreferences, notesReady, openAssistant,
  startLoopbackModel, withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('screen-fidelity-test.mjs');
// The inline instruction ("Shorter") rewrites the selected start of the heading ("Getting sta…");
// the assistant's question gets the math and the code.
const model = await startLoopbackModel((question) => (question.includes('Shorter') ? 'Getting started well'
  : 'Energy is $E = mc^2$. That is all.\n\n```python\nprint(1)\n```'));
const hash = (png) => createHash('sha256').update(png).digest('hex');
const toolbarLabels = ['Title', 'Heading', 'Subheading', 'Body', 'Bold', 'Italic', 'Underline', 'Add Link', 'Strikethrough',
  'Highlight', 'Code Block', 'Block Quote', 'Checklist', 'Bulleted List', 'Numbered List', 'Table'];
try {
  await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page }) => {
    await finishSetup(page);
    const { statusItem, editor } = await notesReady(page);

    // Escape closes the status menu, as it closes a menu on the desktop.
    await statusItem.click();
    const menu = page.getByRole('menu', { name: 'Ondrel' });
    await menu.waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // Text selected with the mouse brings up the formatting toolbar; each button draws the symbol
    // of its name. Buttons whose names differ draw different pixels (Subheading and Body share
    // the name "textformat", so they may share the drawing).
    const box = await editor.boundingBox();
    await page.mouse.move(box.x + 5, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x + 100, box.y + 50, { steps: 5 });
    await page.mouse.up();
    const drawn = [];
    for (const label of toolbarLabels) {
      const symbol = page.getByRole('button', { name: label, exact: true }).locator('.sym');
      await symbol.waitFor({ state: 'visible' });
      await page.waitForFunction((el) => getComputedStyle(el).maskImage.startsWith('url('), await symbol.elementHandle());
      // A system symbol, or the application's own drawing where it has one for the button.
      const name = (await symbol.getAttribute('data-symbol')) ?? (await symbol.getAttribute('data-image'));
      drawn.push({ label, name, pixels: hash(await symbol.screenshot()) });
    }
    const blank = drawn.find((d) => !d.name);
    if (blank) fail(`The toolbar's ${blank.label} button draws no symbol`);
    for (const a of drawn) {
      for (const b of drawn) {
        if (a.name < b.name && a.pixels === b.pixels) fail(`${a.label} (${a.name}) and ${b.label} (${b.name}) draw the same pixels`);
      }
    }
    await page.screenshot({ path: join(outputFolder, 'formatting-toolbar.png') });

    // An instruction typed in the toolbar opens the inline panel; its buttons' labels are measured
    // as they are drawn, so "Replace" and "Insert below" read in full.
    await page.getByText('Edit with AI', { exact: false }).first().click({ force: true });
    await page.keyboard.type('Shorter');
    await page.keyboard.press('Enter');
    for (const title of ['Replace', 'Insert below']) {
      const text = page.locator('.k-text > .c', { hasText: new RegExp(`^${title}$`) }).first();
      await text.waitFor({ state: 'visible' });
      const fits = await text.evaluate((c) => ({ scroll: c.scrollWidth, client: c.clientWidth }));
      if (fits.scroll > fits.client) fail(`The inline panel's "${title}" is cut short: ${JSON.stringify(fits)}`);
    }
    // The rewrite is drawn as a word diff, the panel clear of the selection: the kept word in the
    // text's colour, the new words on the accent's tint, the surface (inside the window's 40-point
    // margin) below the selected line.
    const diff = await page.evaluate(() => {
      const spans = [...document.querySelectorAll('.k-text > .c > span')];
      const kept = spans.find((s) => s.textContent.trim() === 'Getting');
      const added = spans.find((s) => s.textContent.includes('well'));
      const band = document.querySelector('[role=textbox][aria-label=Note] .selection');
      const panel = added && added.closest('.k-window');
      if (!kept || !added || !band || !panel) return null;
      return {
        kept: kept.style.background, added: added.style.background, color: added.style.color,
        selectionBottom: band.getBoundingClientRect().bottom, panelTop: panel.getBoundingClientRect().top + 40,
      };
    });
    if (!diff || diff.kept || !diff.added || !diff.color) fail(`The inline panel draws no word diff: ${JSON.stringify(diff)}`);
    if (diff.panelTop < diff.selectionBottom) fail(`The inline panel covers the selection: ${JSON.stringify(diff)}`);
    await page.screenshot({ path: join(outputFolder, 'inline-panel.png') });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: /^Replace/ }).waitFor({ state: 'detached' });
    await page.keyboard.press('End');

    const assistant = await openAssistant(page, editor);
    // The greeting is drawn with glyphs: its pixels differ from the same number of missing-glyph
    // boxes, and so do an ideographic greeting's drawn in its place.
    const greeting = assistant.locator('.k-text > .c').filter({ hasText: /\S/ }).first();
    await greeting.waitFor({ state: 'visible' });
    await page.evaluate(() => document.fonts.ready);
    const drawnAs = async (text) => {
      const original = await greeting.evaluate((c, t) => {
        const span = c.firstElementChild || c;
        const before = span.textContent;
        if (t !== null) span.textContent = t;
        return before;
      }, text);
      await page.evaluate(() => document.fonts.ready);
      const pixels = hash(await greeting.screenshot());
      if (text !== null) await greeting.evaluate((c, t) => { (c.firstElementChild || c).textContent = t; }, original);
      return { pixels, original };
    };
    const shown = await drawnAs(null);
    const boxes = (n) => '\u{10FFFD}'.repeat(n);
    if (shown.pixels === (await drawnAs(boxes([...shown.original].length))).pixels) fail(`The greeting "${shown.original}" is drawn as missing-glyph boxes`);
    if ((await drawnAs('你好')).pixels === (await drawnAs(boxes(2))).pixels) fail('"你好" is drawn as missing-glyph boxes');
    await greeting.evaluate((c, t) => { (c.firstElementChild || c).textContent = t; }, shown.original);

    const prompt = assistant.locator('[data-kind=platformView] .tv').last();
    await prompt.locator('.ph').waitFor({ state: 'visible' });
    await assistant.locator('[data-kind=platformView]').last().click({ force: true });
    const question = 'What is energy?';
    await page.keyboard.type(question);
    await page.waitForFunction((q) => [...document.querySelectorAll('[data-kind=platformView] .tv')].some((t) => t.textContent === q), question);
    await page.keyboard.press('Enter');
    await assistant.getByText('That is all.', { exact: false }).first().waitFor({ state: 'visible' });

    // The question in its bubble: drawn text, not an empty shape.
    await page.waitForFunction((q) => [...document.querySelectorAll('[data-kind=platformView] .tv')].some((t) => t.textContent.includes(q) && t.getBoundingClientRect().width > 0), question);

    // The note the question was asked in stands in the bubble as a chip: the Notes icon drawn in
    // the room before its title, not an empty gap.
    await page.waitForFunction((q) => {
      const bubble = [...document.querySelectorAll('[data-kind=platformView] .tv')].find((t) => t.textContent.includes(q));
      const icon = bubble && bubble.querySelector('img.att');
      return icon && icon.complete && icon.naturalWidth > 0 && icon.getBoundingClientRect().width >= 12 &&
        /^\s*Welcome to Notes/.test(icon.nextSibling?.textContent ?? '');
    }, question).catch(() => fail('The note chip in the question\'s bubble draws no icon before its title'));

    // The math's box ends before the full stop that follows it in the sentence begins (once the
    // page's fonts have loaded).
    await page.evaluate(() => document.fonts.ready);
    const placement = await page.evaluate(() => {
      const gap = document.querySelector('.k-text > .c > .gap[data-vid]');
      const math = gap && document.querySelector(`[data-id="${CSS.escape(gap.dataset.vid)}"]`);
      const stop = gap && gap.nextElementSibling;
      if (!math || !stop) return null;
      const katex = math.querySelector('.katex') || math;
      return { mathRight: katex.getBoundingClientRect().right, stopLeft: stop.getBoundingClientRect().left, stop: stop.textContent };
    });
    if (!placement) fail('The inline math left no room in its sentence');
    if (!placement.stop.startsWith('.')) fail(`The math is not followed by the full stop: ${JSON.stringify(placement)}`);
    if (placement.mathRight > placement.stopLeft + 1) fail(`The math is drawn over the full stop: ${JSON.stringify(placement)}`);

    // The code block's language label is measured as it is drawn: "python" in full, not cut short.
    const label = assistant.locator('.k-text > .c', { hasText: /^python$/ }).first();
    await label.waitFor({ state: 'visible' });
    const fits = await label.evaluate((c) => ({ text: c.textContent, scroll: c.scrollWidth, client: c.clientWidth }));
    if (fits.scroll > fits.client) fail(`The code label is cut short: ${JSON.stringify(fits)}`);
    await page.screenshot({ path: join(outputFolder, 'screen-fidelity.png') });
  });
} finally {
  model.close();
}
console.log('screen fidelity test passed');
