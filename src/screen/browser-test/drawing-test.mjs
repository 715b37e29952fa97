// What the page draws where windows, cards and text meet, checked in the drawing (pixels of
// screenshots and the boxes the page drew), not in the element tree: over a note full of text the
// launcher's capsule, quick open, the model picker's detail card and the web-search popover are
// opaque enough that the text behind does not read through; quick open's fully matched title is
// drawn whole and its Command-digit badges do not write over the date; nothing of the transcript
// is drawn outside the assistant panel; inline math leaves the room it draws, no more; a code
// block's long line scrolls sideways with its indicator showing; and in every settings pane no
// text is drawn over another and no control lies outside the window (the Usage pane scrolls with
// the wheel to its last button, which then takes the click); the setup draws the ChatGPT and Grok
// marks; a table's rules span its box; a code block and a table are as tall as what they hold, the
// code block's rows 3 points apart; a
// task list after a numbered list stays a top-level list once the answer is complete. Screenshots
// of each surface.
//
//   node drawing-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import {
  arguments_, fail, loopbackModelPreferences, notesReady, openAssistant, pngPixels as pixels,
  showsThroughAt, startLoopbackModel, withOndrel,
  clickComposer,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('drawing-test.mjs');

const codeLine = `const sentence = "${'a long line of code that runs past the edge of the block '.repeat(3).trim()}";`;
const paragraphs = Array.from({ length: 14 }, (_, i) => `Paragraph ${i + 1} of the answer, a row of words that runs on across the width of the panel.`);
const answer = [
  'Inline math $x^2 + y^2 = z^2$ stands in the sentence.',
  ...paragraphs.slice(0, 7),
  '```js\n' + codeLine + '\nfunction close() {\n  return 1;\n}\n```',
  ...paragraphs.slice(7),
  '| Fruit | Count |\n|---|---:|\n| Apples | 3 |\n| Pears | 12 |',
  '1. First step\n2. Second step',
  '- [ ] Buy milk\n- [x] Call Sam',
  'The end of the answer.',
].join('\n\n');
const model = await startLoopbackModel(() => answer, { usage: { prompt: 1200, completion: 300 } });

const clipOf = (box) => ({ x: Math.round(box.x), y: Math.round(box.y), width: Math.max(1, Math.round(box.width)), height: Math.max(1, Math.round(box.height)) });

// How much of what `hidden` (a CSS selector) draws shows inside `box` (shots kept by `name`).
const showsThrough = (page, box, hidden, name) => showsThroughAt(page, clipOf(box), hidden, join(outputFolder, name));

// Text behind a card reads through when a channel moves by more than this.
const kReadThrough = 40;

async function checkOpaque(page, box, hidden, what, name) {
  const most = await showsThrough(page, box, hidden, name);
  if (most > kReadThrough) fail(`${what}: the text behind it shows through (a channel moves by ${most})`);
}

// The union of the boxes the page drew for `locator`'s elements.
async function unionBox(locator) {
  return locator.evaluateAll((els) => {
    const boxes = els.map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0);
    const x = Math.min(...boxes.map((r) => r.left)), y = Math.min(...boxes.map((r) => r.top));
    return { x, y, width: Math.max(...boxes.map((r) => r.right)) - x, height: Math.max(...boxes.map((r) => r.bottom)) - y };
  });
}

// Waits until the page took no update for a few frames.
async function settled(page) {
  let last = -1;
  for (;;) {
    const now = await page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(document.body.dataset.updates), 250)));
    if (now === last) break;
    last = now;
  }
  await page.evaluate(() => document.fonts.ready);
}

// Every settings pane's layout as drawn: the visible boxes of its texts (each clipped by the
// scroll views and windows around it) do not overlap, and every control the pane shows lies
// inside the window, or inside a scroll view that lies inside the window.
function paneLayout() {
  const win = document.querySelector('[role=group][aria-label="Ondrel Settings"]').closest('.k-window');
  const w = win.getBoundingClientRect();
  const clipped = (el, r) => {
    let box = { l: r.left, t: r.top, r: r.right, b: r.bottom };
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflow !== 'hidden') continue;
      const c = a.getBoundingClientRect();
      box = { l: Math.max(box.l, c.left), t: Math.max(box.t, c.top), r: Math.min(box.r, c.right), b: Math.min(box.b, c.bottom) };
    }
    return box;
  };
  const texts = [];
  for (const el of win.querySelectorAll('.k-text > .c, .k-toggle > .c > span:not(.switch):not(.box), .k-picker .label, .k-button > .c > span')) {
    for (const node of el.querySelectorAll('span')) {
      if (!node.textContent.trim() || node.children.length) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        const b = clipped(el, r);
        if (b.r - b.l > 1 && b.b - b.t > 1) texts.push({ text: node.textContent.slice(0, 40), ...b });
      }
    }
    if (el.querySelector('span')) continue;
    const range = document.createRange();
    range.selectNodeContents(el);
    for (const r of range.getClientRects()) {
      const b = clipped(el, r);
      if (el.textContent.trim() && b.r - b.l > 1 && b.b - b.t > 1) texts.push({ text: el.textContent.slice(0, 40), ...b });
    }
  }
  const overlaps = [];
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i], b = texts[j];
      const across = Math.min(a.r, b.r) - Math.max(a.l, b.l), down = Math.min(a.b, b.b) - Math.max(a.t, b.t);
      if (across > 2 && down > 3) overlaps.push(`"${a.text}" and "${b.text}"`);
    }
  }
  const outside = [];
  for (const el of win.querySelectorAll('[role=button], [role=checkbox], [role=combobox], [role=textbox]')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const scroller = el.parentElement.closest('.k-scrollView');
    const frame = scroller ? scroller.getBoundingClientRect() : w;
    const inside = (box, f) => box.left >= f.left - 1 && box.right <= f.right + 1 && box.top >= f.top - 1 && box.bottom <= f.bottom + 1;
    if (scroller && !inside(frame, w)) outside.push(`the scroll view around "${el.getAttribute('aria-label')}"`);
    else if (!scroller && !inside(r, w)) outside.push(`"${el.getAttribute('aria-label')}"`);
  }
  return { overlaps, outside };
}

await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page }) => {
  // The setup's account rows draw a mark beside "ChatGPT" and "Grok": most of its box differs
  // from the row's background.
  const setup = page.getByRole('group', { name: 'Ondrel Setup', exact: true });
  await setup.waitFor({ state: 'visible' });
  await setup.getByRole('button', { name: 'Continue', exact: true }).click();
  await setup.getByText('Set up Ondrel for Apple Notes').waitFor({ state: 'visible' });
  await setup.getByRole('button', { name: 'Continue', exact: true }).click();
  await setup.getByText('Grok', { exact: true }).waitFor({ state: 'visible' });
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'setup-accounts.png') });
  for (const name of ['ChatGPT', 'Grok']) {
    const mark = await setup.getByText(name, { exact: true }).evaluate((label) => {
      const t = label.getBoundingClientRect();
      const images = [...label.closest('.k-window').querySelectorAll('.k-image')].map((el) => el.getBoundingClientRect())
        .filter((r) => r.right <= t.left && r.bottom > t.top - 12 && r.top < t.bottom + 12 && r.width >= 16);
      const r = images.sort((a, b) => b.right - a.right)[0];
      return r && { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    if (!mark) fail(`The setup draws no mark beside "${name}"`);
    const { width, height, data } = await pixels(page, await page.screenshot({ clip: clipOf(mark), path: join(outputFolder, `setup-mark-${name}.png`) }));
    const background = [data[0], data[1], data[2]];
    let differing = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.max(...[0, 1, 2].map((c) => Math.abs(data[i + c] - background[c]))) > 80) differing++;
    }
    if (differing < width * height * 0.2) fail(`The "${name}" mark is empty (${differing} of ${width * height} pixels drawn)`);
  }
  await setup.getByRole('button', { name: /^(Set Up Later|Start Using Ondrel)$/ }).click();
  await setup.waitFor({ state: 'hidden' });
  const { editor, statusItem } = await notesReady(page);
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Welcome to Notes'));

  // The status item draws its image, not a stand-in character.
  const itemPixels = await statusItem.evaluate((el) => ({ image: !!el.querySelector('.sym'), text: el.textContent }));
  if (!itemPixels.image || itemPixels.text.trim()) fail(`The status item is not drawn with its image: ${JSON.stringify(itemPixels)}`);

  // A note full of text, as pasted, under everything that follows.
  await editor.click();
  await page.keyboard.press('Meta+ArrowDown');
  const text = Array.from({ length: 44 }, (_, i) => `Line ${i + 1} has words written across the whole width of the note so that every card has text behind it, right to the edge`).join('\n');
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data }));
  }, text);
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Line 44'));
  await settled(page);
  const noteText = '.k-editor .line';

  // The launcher's capsule over the note's words.
  const launcherButtons = page.getByRole('button', { name: /^(Open the AI assistant for this note|Show backlinks|Quick Open|Command palette|Table of contents)/ });
  await launcherButtons.first().waitFor({ state: 'visible' });
  const capsule = await unionBox(launcherButtons);
  await page.screenshot({ path: join(outputFolder, 'launcher.png') });
  // Inside the capsule's rounded ends.
  await checkOpaque(page, { x: capsule.x + capsule.height / 2, y: capsule.y + 2, width: capsule.width - capsule.height, height: capsule.height - 4 },
    noteText, "The launcher's capsule", 'launcher-capsule');

  // The formatting toolbar's card over the note's words: a word dragged over, as a person
  // selects it, in a line with lines below it.
  const word = await page.evaluate(() => {
    const lines = [...document.querySelectorAll('[role=textbox][aria-label=Note] .line')];
    const line = lines.find((l) => /^Line 2[0-9] /.test(l.textContent));
    const node = line.querySelector('span')?.firstChild || line.firstChild;
    const range = document.createRange();
    range.setStart(node, 0);
    range.setEnd(node, 4);
    const r = range.getBoundingClientRect();
    return { x: r.left, y: r.top + r.height / 2, width: r.width };
  });
  await page.mouse.move(word.x + 1, word.y);
  await page.mouse.down();
  await page.mouse.move(word.x + word.width / 2, word.y, { steps: 3 });
  await page.mouse.move(word.x + word.width - 1, word.y, { steps: 3 });
  await page.mouse.up();
  const bold = page.getByRole('button', { name: 'Bold', exact: true });
  await bold.waitFor({ state: 'visible' });
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'toolbar.png') });
  const toolbar = await bold.evaluate((el) => {
    const buttons = [...el.closest('.k-window').querySelectorAll('[role=button]')].map((b) => b.getBoundingClientRect());
    const x = Math.min(...buttons.map((r) => r.left)), right = Math.max(...buttons.map((r) => r.right));
    const y = Math.min(...buttons.map((r) => r.top)), bottom = Math.max(...buttons.map((r) => r.bottom));
    return { x, y: y + 2, width: right - x, height: bottom - y - 4 };
  });
  await checkOpaque(page, toolbar, noteText, 'The formatting toolbar', 'toolbar-card');
  await page.keyboard.press('Escape');
  await page.mouse.click(word.x + word.width + 200, word.y);
  await bold.waitFor({ state: 'hidden' });

  // Quick open over the note: the card, the fully matched title, the digit badges.
  await page.keyboard.press('Meta+KeyO');
  const quickOpen = page.getByRole('group', { name: 'Quick Open', exact: true });
  await quickOpen.waitFor({ state: 'visible' });
  await page.keyboard.type('groceries');
  await quickOpen.getByText('Groceries', { exact: true }).first().waitFor({ state: 'visible' });
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'quick-open.png') });
  const title = await quickOpen.locator('.k-text', { hasText: /^Groceries$/ }).first().evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el.querySelector('.c'));
    const drawn = range.getBoundingClientRect(), box = el.getBoundingClientRect();
    return { drawn: drawn.right, box: box.right };
  });
  if (title.drawn > title.box + 0.5) fail(`Quick open cuts the fully matched title: ${JSON.stringify(title)}`);
  const card = await quickOpen.boundingBox();
  const rows = await unionBox(quickOpen.getByRole('button', { name: /Groceries/ }));
  await checkOpaque(page, { x: rows.x + 10, y: rows.y + rows.height + 12, width: rows.width - 20, height: Math.min(120, card.y + card.height - rows.y - rows.height - 40) },
    noteText, 'Quick open', 'quick-open-card');
  // While Command is held each row's digit stands clear of its date.
  await page.keyboard.down('Meta');
  const badge = quickOpen.locator('.k-text', { hasText: /^1$/ }).first();
  await badge.waitFor({ state: 'visible' });
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'quick-open-badges.png') });
  const badgeBox = await badge.boundingBox();
  const badgeID = await badge.getAttribute('data-id');
  if (await showsThrough(page, badgeBox, `[data-id="${badgeID}"]`, 'quick-open-badge-drawn') <= kReadThrough) fail('The Command-digit badge is not drawn');
  const dates = `[role=group][aria-label="Quick Open"] .k-text:not([data-id="${badgeID}"])`;
  const under = await showsThrough(page, badgeBox, dates, 'quick-open-badge');
  if (under > kReadThrough) fail(`A Command-digit badge is drawn over the row's date (a channel moves by ${under})`);
  // Nor does any of the date show beside it: the badge stands for the whole date.
  const beside = { x: badgeBox.x - 60, y: badgeBox.y, width: 60, height: badgeBox.height };
  const besideShows = await showsThrough(page, beside, dates, 'quick-open-badge-beside');
  if (besideShows > 12) fail(`The row's date shows beside its Command-digit badge (a channel moves by ${besideShows})`);
  await page.keyboard.up('Meta');
  await page.keyboard.press('Escape');
  await quickOpen.waitFor({ state: 'hidden' });

  // The assistant's answer.
  const assistant = await openAssistant(page, editor);
  await clickComposer(assistant);
  await page.keyboard.type('Tell me everything');
  await page.keyboard.press('Enter');
  await assistant.getByText(/^The end of the answer/).waitFor({ state: 'visible' });
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'answer.png') });

  // The table's rules run from one side of its box to the other.
  const table = await assistant.locator('.k-text', { hasText: /^Apples$/ }).first().evaluate((cell) => {
    const box = cell.closest('.k-scrollView');
    const b = box.getBoundingClientRect();
    const rules = [...box.querySelectorAll('[role=separator]')].map((r) => r.getBoundingClientRect());
    return { left: b.left, right: b.right, rules: rules.map((r) => [r.left, r.right]) };
  });
  if (table.rules.length !== 2 || table.rules.some(([l, r]) => l > table.left + 1.5 || r < table.right - 1.5)) {
    fail(`The table's rules do not span its box: ${JSON.stringify(table)}`);
  }
  // A code block and a table are as tall as what they hold: as much room under their last line as
  // over their first (a column laid out in the transcript once shared its height out among them).
  for (const [first, last, what] of [[/^const sentence/, /^const sentence/, 'The code block'], [/^Fruit$/, /^12$/, 'The table']]) {
    const gaps = await assistant.locator('.k-text', { hasText: first }).first().evaluate((el, lastText) => {
      const box = el.closest('.k-scrollView');
      const end = [...box.querySelectorAll('.k-text')].filter((t) => new RegExp(lastText).test(t.textContent)).pop();
      const b = box.getBoundingClientRect(), f = el.getBoundingClientRect(), l = end.getBoundingClientRect();
      return { above: f.top - b.top, below: b.bottom - l.bottom };
    }, last.source);
    if (Math.abs(gaps.above - gaps.below) > 1) fail(`${what} is not as tall as what it holds: ${JSON.stringify(gaps)}`);
  }
  // A code block's lines are 3 points further apart than its font's line height, and its last
  // line stays within the text's box.
  const codeRows = await assistant.locator('.k-text', { hasText: /^const sentence/ }).first().evaluate((el) => {
    const span = el.querySelector(':scope > .c > span');
    const tops = [...span.getClientRects()].map((r) => r.top);
    const lines = [...new Set(tops.map((t) => Math.round(t * 10) / 10))];
    const last = [...span.getClientRects()].pop();
    return { lines, size: parseFloat(getComputedStyle(span).fontSize), bottom: el.getBoundingClientRect().bottom, lastBottom: last.bottom };
  });
  const pitch = codeRows.lines.length > 1 ? codeRows.lines[1] - codeRows.lines[0] : 0;
  if (codeRows.lines.length !== 4 || Math.abs(pitch - (Math.ceil(codeRows.size * 1.2) + 3)) > 0.5 || codeRows.lastBottom > codeRows.bottom + 0.5) {
    fail(`The code block's rows are not 3 points apart: ${JSON.stringify({ ...codeRows, pitch })}`);
  }
  // The task list after the numbered list is a list of its own: its boxes stand where the
  // numbers do, not at a nested item's indent.
  const lists = await assistant.evaluate((el) => {
    const left = (re) => {
      const text = [...el.querySelectorAll('.k-text')].find((t) => re.test(t.textContent.trim()));
      return text && text.getBoundingClientRect().left;
    };
    const box = el.querySelector('[role=img][aria-label=Unchecked]');
    return { number: left(/^1\.$/), box: box && box.getBoundingClientRect().left, text: left(/^Buy milk$/) };
  });
  if (!lists.box || !lists.number || Math.abs(lists.box - lists.number) > 2) {
    fail(`The task list is not drawn as a top-level list: ${JSON.stringify(lists)}`);
  }

  // Inline math: the room the sentence leaves is the width KaTeX drew.
  const math = await page.evaluate(() => {
    const gap = document.querySelector('.k-text > .c > .gap[data-vid]');
    const katex = document.querySelector('.k-math .katex');
    if (!gap || !katex) return null;
    const after = gap.nextElementSibling;
    const range = document.createRange();
    range.selectNodeContents(after);
    return { gap: gap.getBoundingClientRect().width, drawn: katex.getBoundingClientRect().width, drawnRight: katex.getBoundingClientRect().right, next: range.getClientRects()[0].left };
  });
  if (!math) fail('The answer has no inline math');
  if (Math.abs(math.gap - math.drawn) > 1.5) fail(`Inline math reserves ${math.gap} px for ${math.drawn} px drawn`);
  if (math.next - math.drawnRight > 8 || math.next < math.drawnRight - 1) fail(`The sentence goes on ${math.next - math.drawnRight} px after the math`);

  // Nothing of the transcript outside the panel: scrolled half-way, the bands above and below
  // the panel look the same with the transcript hidden.
  const panel = await assistant.boundingBox();
  const transcript = assistant.locator('.k-scrollView').first();
  const transcriptBox = await transcript.boundingBox();
  await page.mouse.move(transcriptBox.x + transcriptBox.width / 2, transcriptBox.y + transcriptBox.height / 2);
  await page.mouse.wheel(0, -300);
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'transcript-scrolled.png') });
  const transcriptID = await transcript.getAttribute('data-id');
  for (const [band, box] of [['above', { x: panel.x, y: panel.y - 40, width: panel.width, height: 40 }],
    ['below', { x: panel.x, y: panel.y + panel.height, width: panel.width, height: 40 }]]) {
    const most = await showsThrough(page, box, `[data-id="${transcriptID}"]`, `transcript-${band}`);
    if (most > 2) fail(`The transcript is drawn ${band} the panel (a channel moves by ${most})`);
  }

  // The fade over the transcript: clear under the header, opaque 88 points down; opaque 128 points above
  // its bottom, clear at it. A paragraph's pixels are the same as unmasked where the mask is
  // opaque, and nearly gone within its last few points.
  const fade = await transcript.evaluate((el) => {
    const masked = el.parentElement.closest('[style*="mask"]') || el;
    const css = getComputedStyle(masked).maskImage || getComputedStyle(masked).webkitMaskImage;
    const stops = [...css.matchAll(/rgba?\(0, 0, 0(?:, ([\d.]+))?\) ([\d.]+)px/g)].map((m) => [Number(m[2]), m[1] === undefined ? 1 : Number(m[1])]);
    return { stops, height: masked.getBoundingClientRect().height };
  });
  const alphaAt = (y) => {
    const { stops } = fade;
    if (y <= stops[0][0]) return stops[0][1];
    for (let i = 1; i < stops.length; i++) {
      const [y0, a0] = stops[i - 1], [y1, a1] = stops[i];
      if (y <= y1) return y1 === y0 ? a1 : a0 + (a1 - a0) * (y - y0) / (y1 - y0);
    }
    return stops.at(-1)[1];
  };
  // Clear under the header's 56-point band, then fading in to opaque at 88 points.
  const expected = [[0, 0], [56, 0], [72, 0.5], [88, 1], [fade.height / 2, 1], [fade.height - 128, 1], [fade.height - 64, 0.5], [fade.height, 0]];
  for (const [y, alpha] of expected) {
    if (Math.abs(alphaAt(y) - alpha) > 0.02) fail(`The transcript's fade is ${alphaAt(y)} at ${y} of ${fade.height} points, not ${alpha}`);
  }

  // The code block's long line scrolls sideways, its indicator showing while it moves.
  const code = assistant.locator('.k-text', { hasText: /^const sentence/ }).first();
  await code.scrollIntoViewIfNeeded();
  const before = await code.boundingBox();
  await page.mouse.move(before.x + 40, before.y + before.height / 2);
  await page.mouse.wheel(400, 0);
  // The indicator fades a moment after the content stops, so it is looked for in the same frames
  // that see the content move, not in a later round trip (which a slow machine can make late).
  await page.waitForFunction(([el, x]) => el.getBoundingClientRect().left < x - 100
    && !!el.closest('.k-scrollView')?.querySelector(':scope > .c > .scroller.on'), [await code.elementHandle(), before.x], { timeout: 30000 })
    .catch(() => fail('The code block shows no scroll indicator while it scrolls'));
  await page.screenshot({ path: join(outputFolder, 'code-scrolled.png') });

  // The model picker's detail card stands on a background of its own.
  await assistant.getByRole('button', { name: /echo/ }).first().click({ force: true });
  const details = page.getByText('Max output', { exact: true });
  await details.waitFor({ state: 'visible' });
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'model-details.png') });
  const detailCard = await details.evaluate((el) => {
    const r = el.closest('.k-window').getBoundingClientRect();
    return { x: r.x + 4, y: r.y + 4, width: r.width - 8, height: r.height - 8 };
  });
  const assistantWindow = await assistant.evaluate((el) => el.closest('.k-window').dataset.id);
  await checkOpaque(page, detailCard, `[data-id="${assistantWindow}"] .k-text, ${noteText}`, "The model picker's detail card", 'model-details-card');
  await page.keyboard.press('Escape');
  await details.waitFor({ state: 'hidden' });

  // The web-search popover over the composer.
  await assistant.getByRole('button', { name: 'Search web', exact: true }).click({ force: true });
  const popover = page.getByText('Native Search', { exact: true });
  await popover.waitFor({ state: 'visible' });
  await settled(page);
  await page.screenshot({ path: join(outputFolder, 'web-search.png') });
  const popoverCard = await popover.evaluate((el) => {
    const r = el.closest('.k-window').getBoundingClientRect();
    return { x: r.x + 6, y: r.y + 6, width: r.width - 12, height: r.height - 12 };
  });
  await checkOpaque(page, popoverCard, `[data-id="${assistantWindow}"] .k-text, [data-id="${assistantWindow}"] .tv, ${noteText}`, 'The web-search popover', 'web-search-card');
  await page.keyboard.press('Escape');
  await assistant.getByRole('button', { name: 'Close', exact: true }).click({ force: true });
  await assistant.waitFor({ state: 'hidden' });

  // Every settings pane.
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const settings = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await settings.waitFor({ state: 'visible' });
  // The sidebar's rows, in the window's first scroll view.
  const panes = await settings.evaluate((el) => [...el.closest('.k-window').querySelector('.k-scrollView').querySelectorAll('[role=button]')].map((b) => b.getAttribute('aria-label')));
  if (panes.length < 10) fail(`The sidebar lists only ${panes.length} panes`);
  for (const pane of panes) {
    await settings.getByRole('button', { name: pane, exact: true }).click({ force: true });
    await settings.locator('.k-text', { hasText: new RegExp(`^${pane}$`) }).nth(1).waitFor({ state: 'visible' });
    await settled(page);
    await page.screenshot({ path: join(outputFolder, `pane-${pane.replace(/\W+/g, '-')}.png`) });
    const { overlaps, outside } = await page.evaluate(paneLayout);
    if (overlaps.length) fail(`${pane}: text drawn over text: ${overlaps.join('; ')}`);
    if (outside.length) fail(`${pane}: outside the window: ${outside.join('; ')}`);
  }

  // The API Provider sheet is as tall as its form: its buttons stand at its bottom edge, for a
  // short form and for the longer one of an OpenAI-compatible server.
  await settings.getByRole('button', { name: 'Providers', exact: true }).click({ force: true });
  await settings.getByRole('button', { name: 'Add API Provider', exact: true }).click({ force: true });
  const sheet = page.getByRole('dialog', { name: 'API Provider', exact: true });
  await sheet.waitFor({ state: 'visible' });
  for (const kind of ['first', 'OpenAI-compatible API']) {
    if (kind !== 'first') {
      await sheet.getByRole('button', { name: 'Provider', exact: true }).click({ force: true });
      await page.getByRole('menuitem', { name: kind }).click({ force: true });
      await sheet.getByRole('textbox', { name: 'Provider Name', exact: true }).waitFor({ state: 'visible' });
    }
    await settled(page);
    await page.screenshot({ path: join(outputFolder, `api-provider-sheet-${kind.replace(/\W+/g, '-')}.png`) });
    const gap = await sheet.evaluate((el) => {
      const win = el.closest('.k-window').getBoundingClientRect();
      const save = [...el.closest('.k-window').querySelectorAll('[role=button]')].find((b) => b.getAttribute('aria-label') === 'Save');
      return save && win.bottom - save.getBoundingClientRect().bottom;
    });
    if (gap === undefined || gap < 0 || gap > 24) fail(`The API Provider sheet (${kind}) leaves ${gap} px under its buttons`);
  }
  await sheet.getByRole('button', { name: 'Cancel', exact: true }).click({ force: true });
  await sheet.waitFor({ state: 'hidden' });

  // Floating icon: each button named once on its row; the pop-up's label beside it.
  await settings.getByRole('button', { name: 'Floating icon', exact: true }).click({ force: true });
  await settings.getByText('Show floating icon', { exact: true }).waitFor({ state: 'visible' });
  const names = await settings.getByText('Backlinks button', { exact: true }).count();
  if (names !== 1) fail(`"Backlinks button" is written ${names} times`);
  if (await settings.getByText(/Show a Ondrel/).count()) fail('The footer reads "a Ondrel"');

  // Usage: the wheel brings the last button into view, and it takes the click there.
  await settings.getByRole('button', { name: 'Usage', exact: true }).click({ force: true });
  const clear = settings.getByRole('button', { name: 'Clear Usage History…', exact: true });
  await clear.waitFor({ state: 'attached' });
  const windowBox = await settings.evaluate((el) => el.closest('.k-window').getBoundingClientRect().toJSON());
  const pane = await settings.locator('.k-scrollView').nth(1).boundingBox();
  await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  for (let i = 0; i < 20; i++) {
    const box = await clear.boundingBox();
    if (box && box.y + box.height <= windowBox.bottom - 8) break;
    await page.mouse.wheel(0, 200);
    await settled(page);
  }
  const clearBox = await clear.boundingBox();
  if (!clearBox || clearBox.y + clearBox.height > windowBox.bottom - 8) fail(`The wheel does not bring "Clear Usage History…" into view: ${JSON.stringify(clearBox)}`);
  await page.screenshot({ path: join(outputFolder, 'usage-scrolled.png') });
  await page.mouse.click(clearBox.x + clearBox.width / 2, clearBox.y + clearBox.height / 2);
  const alert = page.getByText(/^Clear Usage History\?/);
  await alert.waitFor({ state: 'visible' });
  await page.screenshot({ path: join(outputFolder, 'usage-alert.png') });
  // The alert's buttons hold their labels.
  const labels = await page.evaluate(() => [...document.querySelectorAll('.k-window [role=button]')]
    .filter((b) => b.closest('.k-window').textContent.includes('Clear Usage History?'))
    .map((b) => {
      const range = document.createRange();
      range.selectNodeContents(b.querySelector('.c'));
      const t = range.getBoundingClientRect(), r = b.getBoundingClientRect();
      return { label: b.getAttribute('aria-label'), inside: t.left >= r.left && t.right <= r.right };
    }));
  if (!labels.length || labels.some((l) => !l.inside)) fail(`An alert button's label runs out of it: ${JSON.stringify(labels)}`);
  await page.keyboard.press('Escape');
});
model.close();
console.log('drawing test passed');
