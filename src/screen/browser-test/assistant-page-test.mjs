// The assistant panel as a person uses it: the composer draws its card and field (the placeholder
// clear of everything else, the greeting above it uncovered, the typed text with its caret at the
// end, a field that grows with more lines), and after a garbled answer and one cut off, each
// question is drawn once, in order, the newest with its answer in view; the navigator rail draws a
// mark for each question and answer, emphasised while the pointer is over it, and a click on a
// mark takes the transcript to its message; while an answer streams
// the stop button draws its moving sheen; a second question sent while an answer streams is
// answered together with the first; a long answer scrolled to its end shows its last words,
// with the scroll bar at the end of its track; a long answer that comes in one delta is drawn from
// its first section, only its pieces near the view on the page, and wheeled to its end while it
// streams; "Upload file" opens its panel in front of the
// assistant; the panel's glass shows the Notes window and the wallpaper behind it blurred, as the
// browser's own backdrop filter draws them, and again once another note shows behind it; a click
// in its transparent margin reaches the note list under it; and the settings window opens in front
// of it too. Takes screenshots of the empty and the filled composer, of the transcript, of the
// emphasised rail, of the stop button's sheen, of the upload panel and of the glass.
//
//   node assistant-page-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, loopbackModelPreferences, notesReady, openAssistant, turnEnded,
  withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('assistant-page-test.mjs');

// A long answer, past what a turn of the main thread measures: paragraphs that mix emphasis and
// links (shown as plain text), half of it in paragraphs of 32 KiB, half in one, ending in a marker.
const longAnswer = (() => {
  const unit = '*a [b](c) _d_ ';
  const paragraph = unit.repeat(Math.ceil(32 * 1024 / unit.length));
  let text = '';
  while (text.length < 256 * 1024) text += `${paragraph}\n\n`;
  return `${text}${unit.repeat(Math.ceil(256 * 1024 / unit.length))}The end of the long answer.`;
})();

// An ordinary long answer of 1 MiB: sections of a heading, a paragraph with emphasis, code and a
// link, a list, a table every third one and a code block every fourth, ending in a marker.
const hugeAnswer = (() => {
  let text = '';
  for (let n = 1; text.length < 1024 * 1024; n++) {
    text += `## Section ${n}\n\nThis part explains *why* the **result** holds, with \`code ${n}\` and a [link](https://example.com/${n}).\n\n` +
      `- first point of section ${n}\n- second point, a little longer\n\n`;
    if (n % 3 === 0) text += `| Name | Value |\n|:-----|------:|\n| alpha | ${n} |\n\n`;
    if (n % 4 === 0) text += `\`\`\`cpp\nint main() {\n  return ${n};\n}\n\`\`\`\n\n`;
  }
  return `${text}That is the whole answer so far.`;
})();

// A model endpoint whose answers go wrong on purpose: a question with "garbled" gets a stream that
// is not JSON the first time it is asked, one with "broken" a stream cut off mid-answer, one with
// "slow" a stream held open until `finishSlow`; any other is answered in full.
function startFaultyModel() {
  const state = { questions: [] };
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (data) => { body += data; });
    request.on('end', () => {
      if (request.method !== 'POST' || !request.url.endsWith('/chat/completions')) {
        response.writeHead(404).end();
        return;
      }
      const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      if (body.includes('Generate the chat title')) {
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.end(chunk({ role: 'assistant', content: 'Greeting' }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
        return;
      }
      const messages = JSON.parse(body).messages || [];
      const last = [...messages].reverse().find((m) => m.role === 'user');
      const question = typeof last?.content === 'string' ? last.content : JSON.stringify(last?.content ?? '');
      state.questions.push(question);
      // The user messages after the last answer, oldest first.
      const trailing = [];
      for (let i = messages.length - 1; i >= 0 && messages[i].role === 'user'; i--) trailing.unshift(messages[i]);
      const events = (text) => {
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.end(text);
      };
      // The first time only: asked again (Retry), the question is answered.
      if (question.includes('garbled') && state.questions.filter((q) => q === question).length === 1) {
        events('data: {"id":"c","choices":[{"delta":{"content":\n\ndata: ]]]\n\n');
      } else if (question.includes('broken')) {
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.write(chunk({ role: 'assistant', content: 'Half an ans' }, null));
        setTimeout(() => response.destroy(), 50);
      } else if (question.includes('slow')) {
        // Held open after its first words until the test lets it finish.
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.write(chunk({ role: 'assistant', content: 'A slow ans' }, null));
        state.finishSlow = () => response.end(chunk({ content: 'wer.' }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
      } else if (question.includes('huge')) {
        // All of it in one delta, the stream held open until the test lets it finish.
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.write(chunk({ role: 'assistant', content: hugeAnswer }, null));
        state.finishHuge = () => response.end(chunk({ content: ' Now it has ended.' }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
      } else if (question.includes('long')) {
        events(chunk({ role: 'assistant', content: longAnswer }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
      } else if (trailing.length > 1) {
        // A question sent while an answer streamed, asked together with the one it steers.
        const numbers = trailing.map((m) => /Question (\d+)/.exec(JSON.stringify(m.content))?.[1] ?? '?');
        events(chunk({ role: 'assistant', content: `Answer to questions ${numbers.join(' and ')}` }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
      } else {
        const n = /Question (\d+)/.exec(question)?.[1] ?? '?';
        events(chunk({ role: 'assistant', content: `Answer to question ${n}` }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    state.modelID = 'custom-openai:loopback:echo';
    state.baseURL = `http://127.0.0.1:${server.address().port}/v1`;
    state.close = () => server.close();
    resolve(state);
  }));
}

// The box of `locator` on the page, failing with `what` when it is not drawn. A pushed update may
// replace the element between two looks (a loaded machine sees that), so it looks again until
// the drawing settles.
async function box(locator, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const b = await locator.boundingBox({ timeout: 1000 }).catch(() => null);
    if (b && b.width > 0 && b.height > 0) return b;
    if (Date.now() > deadline) fail(`${what} is not drawn`);
    await locator.page().waitForTimeout(50);
  }
}
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
// What is drawn in front of the middle of the element holding `locator` (a fill or a text), or
// null when that element is the frontmost one there that paints.
const coveredBy = (locator) => locator.evaluate((inner) => {
  const el = inner.closest('[data-kind]');
  const r = el.getBoundingClientRect();
  const paints = (e) => e === el || el.contains(e) || (e.dataset?.kind &&
    (!/rgba\(0, 0, 0, 0\)|transparent/.test(getComputedStyle(e).backgroundColor) ||
     (e.dataset.kind === 'text' && e.textContent.trim() !== '')));
  const top = document.elementsFromPoint(r.x + r.width / 2, r.y + r.height / 2).find(paints);
  return top && top !== el && !el.contains(top) ? `${top.dataset.kind} "${top.textContent.trim().slice(0, 40)}" ${getComputedStyle(top).backgroundColor}` : null;
});
// The panel's glass (its material, painted once from a copy of what lies behind it) against the
// live backdrop filter and against a plain fill, over the panel above its composer (whose caret
// blinks): the same picture but for a level or two of rounding, and not a fill that shows nothing
// of the Notes window and the wallpaper behind it.
async function glassShowsWhatIsBehind(page, assistant, what, shotPath) {
  const glass = assistant.locator('.mat').first();
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const shotWith = async (css) => {
    const style = css ? await page.addStyleTag({ content: css }) : null;
    await frames();
    // The whole page: a shot of a part of it has the live filter blur only what lies in the part.
    const png = await page.screenshot({ path: css ? undefined : shotPath });
    if (style) await style.evaluate((el) => el.remove());
    await frames();
    return png.toString('base64');
  };
  // The three pictures of one drawing: taken again when an update came in between.
  let shots;
  for (let attempt = 0; !shots; attempt++) {
    await page.waitForFunction((el) => el.dataset.painted !== undefined, await glass.elementHandle());
    const panel = await box(glass, 'The assistant\'s glass');
    const composer = await box(assistant.locator('.mat').last(), 'The composer\'s card');
    const clip = { x: panel.x, y: panel.y, width: panel.width, height: composer.y - panel.y };
    const updates = await page.evaluate(() => document.body.dataset.updates);
    const taken = [await shotWith(''),
      await shotWith('.mat-bd { display: none !important } .mat[data-painted] { backdrop-filter: var(--mat-filter) !important }'),
      await shotWith('.mat-bd { display: none !important } .mat { backdrop-filter: none !important }')];
    if (updates === await page.evaluate(() => document.body.dataset.updates) || attempt === 20) shots = Object.assign(taken, { clip });
  }
  const [toLive, toPlain] = await page.evaluate(async ({ shots, clip }) => {
    const pixels = async (b64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${b64}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return context.getImageData(Math.round(clip.x), Math.round(clip.y), Math.round(clip.width), Math.round(clip.height)).data;
    };
    const [a, ...others] = await Promise.all(shots.map(pixels));
    return others.map((b) => {
      let max = 0;
      for (let i = 0; i < a.length; i += 4) {
        for (let k = 0; k < 3; k++) max = Math.max(max, Math.abs(a[i + k] - b[i + k]));
      }
      return max;
    });
  }, { shots, clip: shots.clip });
  if (toLive > 3) fail(`The assistant's glass ${what} differs from the backdrop filter's by up to ${toLive} levels`);
  if (toPlain < 16) fail(`The assistant's glass ${what} shows nothing of what lies behind it (a plain fill differs by ${toPlain} levels)`);
}
const currentRequests = (model) => model.questions.map((q) => q.slice(q.lastIndexOf('Current Request:\n') + 17));

const model = await startFaultyModel();
try {
  await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page }) => {
    await finishSetup(page);
    const { editor } = await notesReady(page);
    const assistant = await openAssistant(page, editor);

    // The empty composer: its field with the placeholder, clear of everything the transcript draws.
    const field = assistant.locator('[data-kind=platformView]:has(.tv)').last();
    const placeholder = field.locator('.ph');
    await placeholder.waitFor({ state: 'visible' });
    if (!(await placeholder.textContent()).startsWith('Ask anything')) fail(`The placeholder reads "${await placeholder.textContent()}"`);
    const placeholderBox = await box(placeholder, 'The placeholder');
    const emptyBox = await box(field, 'The composer\'s field');
    const greeting = assistant.getByText('How can I help you today?');
    await greeting.waitFor({ state: 'visible' });
    for (const text of await assistant.locator('.k-text').all()) {
      const b = await text.boundingBox();
      if (b && b.width > 0 && (await text.isVisible()) && overlaps(b, placeholderBox)) {
        fail(`"${await text.textContent()}" is drawn over the composer's placeholder`);
      }
    }
    const emptyPixels = await field.screenshot();
    // Nothing of the composer's card (the note's chip in it) is drawn over the greeting above it.
    const cover = await coveredBy(greeting);
    if (cover) fail(`The greeting is drawn under ${cover}`);
    // Every image of the panel draws a picture (the model button's provider icon among them),
    // none the neutral square that stands for a drawing the program lacks.
    const squares = await assistant.locator('[data-kind=image]').evaluateAll((images) =>
      images.filter((image) => image.textContent.includes('◻')).length);
    if (squares) fail(`${squares} of the panel's images draw the neutral square`);
    await page.screenshot({ path: join(outputFolder, 'composer-empty.png') });

    // Typed text replaces the placeholder, with the caret after it; more lines make the field grow.
    await field.click({ force: true });
    await page.keyboard.type('First line');
    for (const line of ['second line', 'third line', 'fourth line']) {
      await page.keyboard.press('Shift+Enter');
      await page.keyboard.type(line);
    }
    await field.locator('.tv', { hasText: 'fourth line' }).waitFor({ state: 'visible' });
    if (await placeholder.count()) fail('The placeholder is still drawn over the typed text');
    // The caret stands at the end of the last line drawn (its own line box, the text's last one).
    const caret = await box(field.locator('.caret'), 'The caret');
    const lastLine = await field.locator('.caret').evaluate((el) => {
      const rects = el.previousElementSibling.getClientRects();
      const r = rects[rects.length - 1];
      return { right: r.right, top: r.top, bottom: r.bottom };
    });
    if (Math.abs(caret.x - lastLine.right) > 3 || caret.y + caret.height / 2 < lastLine.top || caret.y + caret.height / 2 > lastLine.bottom) {
      fail(`The caret (${JSON.stringify(caret)}) is not at the end of the last line (${JSON.stringify(lastLine)})`);
    }
    const grownBox = await box(field, 'The composer\'s field');
    if (grownBox.height <= emptyBox.height) fail(`Four lines did not make the field grow (${emptyBox.height} → ${grownBox.height})`);
    if (Buffer.compare(emptyPixels, await field.screenshot()) === 0) fail('The typed text is not drawn');
    await page.screenshot({ path: join(outputFolder, 'composer-lines.png') });
    for (let i = 0; i < 'First line second line third line fourth line'.length; i++) await page.keyboard.press('Backspace');
    await placeholder.waitFor({ state: 'visible' });

    // A garbled answer (asked again with Retry), a good one, one cut off and a good one: each
    // question is drawn once, in order, and the model is asked each one once (the first twice).
    const questions = ['Question 0 garbled', 'Question 1 plain', 'Question 2 broken', 'Question 3 plain'];
    for (const [n, question] of questions.entries()) {
      await field.click({ force: true });
      await page.keyboard.type(question);
      await page.keyboard.press('Enter');
      if (question.endsWith('plain')) {
        await assistant.getByText(`Answer to question ${n}`, { exact: true }).waitFor({ state: 'visible' });
      } else {
        await assistant.getByRole('button', { name: 'Retry' }).waitFor({ state: 'visible' });
      }
      if (question.endsWith('garbled')) {
        // Asked again, it is answered in its place, above the next question.
        await assistant.getByRole('button', { name: 'Retry' }).click({ force: true });
        await page.getByRole('menuitem', { name: 'Try Again' }).click();
        await assistant.getByText(`Answer to question ${n}`, { exact: true }).waitFor({ state: 'visible' });
      }
      await placeholder.waitFor({ state: 'visible' });
      await turnEnded(assistant);
    }
    await page.screenshot({ path: join(outputFolder, 'transcript-after-faults.png') });
    const asked = currentRequests(model);
    if (JSON.stringify(asked) !== JSON.stringify([questions[0], ...questions])) fail(`The model was asked ${JSON.stringify(asked)}`);
    // The transcript's questions and answers, scrolled out of view or not (the header's title
    // button reads the first question too: a chat without a generated title is named by it).
    const shown = await assistant.evaluate((panel) => Array.from(panel.querySelectorAll('[data-kind=text], [data-kind=platformView]'))
      .filter((el) => !el.closest('[role=button]'))
      // A question's last line (the note it was asked about is a chip on the line before).
      .map((el) => (el.querySelector(':scope > .c')?.textContent ?? '').trim().split('\n').pop())
      .filter((t) => /^(Question|Answer to question) \d/.test(t)));
    const expected = [questions[0], 'Answer to question 0', questions[1], 'Answer to question 1', questions[2], questions[3], 'Answer to question 3'];
    if (JSON.stringify(shown) !== JSON.stringify(expected)) fail(`The transcript shows ${JSON.stringify(shown)}`);
    const title = assistant.getByRole('button', { name: questions[0] });
    if (await title.count() !== 1) fail('The header does not name the chat by its first question');
    // The newest question and its answer are in view, above the composer.
    const last = await box(assistant.getByText('Question 3 plain', { exact: true }).last(), 'The last question');
    const answer = await box(assistant.getByText('Answer to question 3', { exact: true }), 'The last answer');
    const composer = await box(field, 'The composer\'s field');
    if (!(last.y < answer.y && answer.y + answer.height <= composer.y)) fail('The last question and its answer are not in view above the composer');
    // The transcript scrolled behind the composer stays behind it.
    const behind = await coveredBy(placeholder);
    if (behind) fail(`The composer's placeholder is drawn under ${behind}`);

    // The navigator rail: a mark for each question and answer, in order, each labelled by its
    // place among them; an answer's capsule is longer than a question's, and both grow while the
    // pointer is over the rail. A click on the first question's mark takes the transcript to it.
    const marks = assistant.getByRole('button', { name: /^(User|Assistant) message \d+ of \d+$/ });
    const labels = await marks.evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
    if (labels.length < 7 || !labels[0].startsWith('User ') ||
        labels.some((label, i) => !label.endsWith(` message ${i + 1} of ${labels.length}`))) {
      fail(`The rail's marks read ${JSON.stringify(labels)}`);
    }
    // Each capsule's width in points (a mark's row is 18 wide).
    const capsules = () => marks.evaluateAll((els) => els.map((el) => {
      const row = el.getBoundingClientRect();
      const capsule = el.querySelector('[data-kind=shape]')?.getBoundingClientRect();
      return capsule && row.width ? Math.round((capsule.width / row.width) * 18) : 0;
    }));
    const widths = (user, answer) => labels.map((label) => (label.startsWith('User ') ? user : answer));
    const drawnAs = async (expected, what) => {
      for (const limit = Date.now() + 10000; JSON.stringify(await capsules()) !== JSON.stringify(expected);) {
        if (Date.now() > limit) fail(`${what}: the rail's capsules are ${JSON.stringify(await capsules())} points wide`);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      }
    };
    await drawnAs(widths(5, 13), 'At rest');
    // Over the rail but on no mark: in the gap of 8 points above the first one.
    const firstMark = await box(marks.first(), 'The first question\'s mark');
    await page.mouse.move(firstMark.x + firstMark.width / 2, firstMark.y - (4 * firstMark.width) / 18);
    await drawnAs(widths(8, 15), 'With the pointer over the rail');
    await page.screenshot({ path: join(outputFolder, 'rail-emphasised.png') });
    const firstQuestion = assistant.getByText(questions[0], { exact: true }).last();
    await page.mouse.click(firstMark.x + firstMark.width / 2, firstMark.y + firstMark.height / 2);
    for (const limit = Date.now() + 10000; ;) {
      const b = await firstQuestion.boundingBox().catch(() => null);
      const composerBox = await box(field, 'The composer\'s field');
      if (b && b.y >= 0 && b.y + b.height <= composerBox.y) break;
      if (Date.now() > limit) fail('A click on the first question\'s mark does not take the transcript to it');
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    const composerBox = await box(field, 'The composer\'s field');
    await page.mouse.move(composerBox.x + composerBox.width / 2, composerBox.y + composerBox.height / 2);
    await drawnAs(widths(5, 13), 'With the pointer gone');

    // While an answer streams, the send button (now the stop button) draws its activity sheen: a
    // gradient of white over its circle, moving with its timeline.
    await field.click({ force: true });
    await page.keyboard.type('Question 5 slow');
    await page.keyboard.press('Enter');
    const stop = assistant.getByRole('button', { name: 'Stop response', exact: true });
    const stopBox = await box(stop, 'The stop button');
    const sheens = () => stop.evaluate((el) => [...el.querySelectorAll('[data-kind]')]
      .map((e) => getComputedStyle(e).backgroundImage).filter((b) => /gradient\(.*rgba\(255, 255, 255, 0\.[1-9]/.test(b)));
    for (const limit = Date.now() + 10000; !(await sheens()).length;) {
      if (Date.now() > limit) fail('The stop button draws no sheen while the answer streams');
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    const sheenPixels = await page.screenshot({ clip: stopBox, path: join(outputFolder, 'stop-sheen.png') });
    for (const limit = Date.now() + 10000; Buffer.compare(sheenPixels, await page.screenshot({ clip: stopBox })) === 0;) {
      if (Date.now() > limit) fail('The stop button\'s sheen does not move while the answer streams');
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    // Its first words drawn, its stream is open: the sheen shows from the send on, before the
    // model is even asked.
    await assistant.getByText('A slow ans', { exact: true }).waitFor({ state: 'visible' });
    // The answer that finishes keeps its elements: the paragraph drawn while it streamed is the
    // one that shows the final text (the end sends what changed, not the answer made anew).
    await assistant.getByText('A slow ans', { exact: true }).evaluate((text) => { text.closest('[data-id]').streamed = true; });
    model.finishSlow();
    await assistant.getByText('A slow answer.', { exact: true }).waitFor({ state: 'visible' });
    if (!await assistant.getByText('A slow answer.', { exact: true }).evaluate((text) => text.closest('[data-id]').streamed === true)) {
      fail('The finished answer\'s paragraph is drawn by a new element, not the one it streamed into');
    }
    await placeholder.waitFor({ state: 'visible' });
    await turnEnded(assistant);

    // A second question sent while an answer streams steers it: both are drawn, and one answer
    // that answers both takes the place of the unfinished one.
    await field.click({ force: true });
    await page.keyboard.type('Question 6 slow');
    await page.keyboard.press('Enter');
    await assistant.getByText('A slow ans', { exact: true }).waitFor({ state: 'visible' });
    await page.keyboard.type('Question 7 plain');
    await page.keyboard.press('Enter');
    await assistant.getByText('Answer to questions 6 and 7', { exact: true }).waitFor({ state: 'visible' });
    for (const question of ['Question 6 slow', 'Question 7 plain']) {
      if (await assistant.getByText(question, { exact: true }).count() !== 1) fail(`"${question}" is not drawn once after the steered answer`);
    }
    if (await assistant.getByText('A slow ans', { exact: true }).count()) fail('The unfinished answer is still drawn after the steering question was answered');
    await placeholder.waitFor({ state: 'visible' });
    await turnEnded(assistant);
    model.finishSlow();

    // A long answer scrolled to its end with the wheel: its last words are drawn in view above the
    // composer, on the last line of the answer's text as laid out, and the scroll bar stands at
    // the end of its track.
    await field.click({ force: true });
    await page.keyboard.type('Question 4 long');
    await page.keyboard.press('Enter');
    const longText = assistant.locator('[data-kind=text]', { hasText: 'The end of the long answer.' }).first();
    await placeholder.waitFor({ state: 'visible' });
    // Once finished it is shown in pieces and only those near the view are built: the wheel below
    // reads the finished form.
    await turnEnded(assistant);
    // Where the last word of `text`'s element is drawn, and where the element ends.
    const lastWords = (text, word) => text.evaluate((el, word) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let last = null;
      while (walker.nextNode()) if (walker.currentNode.length) last = walker.currentNode;
      const range = document.createRange();
      range.setStart(last, last.length - word.length);
      range.setEnd(last, last.length);
      const words = range.getBoundingClientRect();
      return { top: words.top, bottom: words.bottom, textBottom: el.getBoundingClientRect().bottom };
    }, word);
    const panel = await box(assistant, 'The assistant');
    await page.mouse.move(panel.x + panel.width / 2, panel.y + panel.height * 0.4);  // the transcript
    const composerTop = (await box(field, 'The composer\'s field')).y;
    // Only the pieces of a long answer near the view are built: wheeled until its end is drawn,
    // each turn waiting for the page to draw the transcript's new offset.
    const transcriptOffset = () => assistant.evaluate((group) => {
      let tallest = null;
      for (const el of group.querySelectorAll('[data-sy]')) {
        const height = el.getBoundingClientRect().height;
        if (!tallest || height > tallest.height) tallest = { height, offset: Number(el.dataset.sy) };
      }
      return tallest && tallest.offset;
    });
    // Wheels the transcript until `text` ends in view above the composer; where its last word is.
    const wheelToTheEnd = async (text, word) => {
      for (let i = 0; i < 100 && !await text.count(); i++) {
        const before = await transcriptOffset();
        await page.mouse.wheel(0, 40000);
        for (const limit = Date.now() + 30000; Date.now() < limit;) {
          if (await text.count() || await transcriptOffset() !== before) break;
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        }
      }
      await text.waitFor({ state: 'attached' });
      // Wheel until the last words are in view, each turn waiting for the page to draw its scroll
      // (a slow build draws it late: a pause of fixed length read "not drawn yet" as "at the end").
      const scrolledFrom = async (before) => {
        for (const limit = Date.now() + 30000; Date.now() < limit;) {
          const now = await lastWords(text, word);
          if (now.bottom !== before.bottom) return now;
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        }
        fail(`The transcript did not scroll on a wheel turn (${JSON.stringify(before)}, the composer at ${composerTop})`);
      };
      let end = await lastWords(text, word);
      for (let i = 0; i < 100 && !(end.top > panel.y && end.bottom <= composerTop); i++) {
        await page.mouse.wheel(0, 40000);
        end = await scrolledFrom(end);
      }
      return end;
    };
    const end = await wheelToTheEnd(longText, 'answer.');
    if (!(end.top > panel.y && end.bottom <= composerTop)) fail(`The long answer's last words (${JSON.stringify(end)}) are not in view above the composer (${composerTop})`);
    if (Math.abs(end.textBottom - end.bottom) > 20) fail(`The long answer's text ends at ${end.textBottom}, its last line at ${end.bottom}`);
    await page.screenshot({ path: join(outputFolder, 'long-answer-end.png') });

    // A long answer that comes all in one delta while its stream stays open: its first section is
    // drawn under the question, and of the rest only the pieces near the view are on the page; the
    // wheel takes the transcript to its end, its last words drawn above the composer, and once it
    // has finished its final words stand there.
    await field.click({ force: true });
    await page.keyboard.type('Question 8 huge');
    await page.keyboard.press('Enter');
    await assistant.getByText('Section 1', { exact: true }).waitFor({ state: 'visible', timeout: 120000 });
    await assistant.getByText('first point of section 1', { exact: true }).waitFor({ state: 'visible' });
    const sectionsOnThePage = () => assistant.locator('[data-kind=text]', { hasText: /^Section \d+$/ }).count();
    const drawnSections = await sectionsOnThePage();
    if (drawnSections > 400) fail(`${drawnSections} of the streaming answer's sections are on the page while its first is in view`);
    await page.screenshot({ path: join(outputFolder, 'huge-answer-top.png') });
    const hugeText = assistant.locator('[data-kind=text]', { hasText: 'That is the whole answer so far.' }).first();
    const hugeEnd = await wheelToTheEnd(hugeText, 'far.');
    if (!(hugeEnd.top > panel.y && hugeEnd.bottom <= composerTop)) fail(`The streaming answer's last words (${JSON.stringify(hugeEnd)}) are not in view above the composer (${composerTop})`);
    if (await sectionsOnThePage() > 400) fail(`${await sectionsOnThePage()} of the streaming answer's sections are on the page at its end`);
    await page.screenshot({ path: join(outputFolder, 'huge-answer-streaming-end.png') });
    model.finishHuge();
    await turnEnded(assistant);
    const endedText = assistant.locator('[data-kind=text]', { hasText: 'Now it has ended.' }).first();
    await endedText.waitFor({ state: 'visible' });
    const ended = await lastWords(endedText, 'ended.');
    if (!(ended.top > panel.y && ended.bottom <= composerTop)) fail(`The finished answer's last words (${JSON.stringify(ended)}) are not in view above the composer (${composerTop})`);
    await page.screenshot({ path: join(outputFolder, 'huge-answer-end.png') });

    // "Upload file" opens its panel in front of the assistant: nothing of the panel it was
    // opened from covers its buttons. Cancel closes it.
    await assistant.locator('[data-tip="Add context"]').click({ force: true });
    await page.getByRole('menuitem', { name: 'Upload file' }).click();
    const upload = page.getByRole('dialog', { name: 'Open', exact: true });
    await upload.waitFor({ state: 'visible' });
    for (const name of ['Upload', 'Cancel']) {
      const button = upload.getByRole('button', { name, exact: true });
      await box(button, `The upload panel's ${name} button`);
      const over = await coveredBy(button);
      if (over) fail(`The upload panel's ${name} button is drawn under ${over}`);
    }
    await page.screenshot({ path: join(outputFolder, 'upload-panel.png') });
    await upload.getByRole('button', { name: 'Cancel', exact: true }).click();
    await upload.waitFor({ state: 'hidden' });

    // The glass over the Notes window and the wallpaper; another note chosen behind it shows in it.
    await glassShowsWhatIsBehind(page, assistant, 'over the Notes window', join(outputFolder, 'glass-over-notes.png'));
    await page.getByRole('option', { name: 'Groceries' }).click();
    await page.getByRole('option', { name: 'Groceries', selected: true }).waitFor({ state: 'visible' });
    await page.getByRole('textbox', { name: 'Note', exact: true }).getByText('Milk').waitFor({ state: 'visible' });
    await glassShowsWhatIsBehind(page, assistant, 'over another note', join(outputFolder, 'glass-over-groceries.png'));

    // The panel's transparent margin (its shadow's room, 40 points round the card) draws nothing:
    // a click there reaches the note list under it, as a Mac passes it through, and the note shows.
    const margin = await assistant.boundingBox();
    const under = await page.getByRole('option', { name: 'Private' }).boundingBox();
    const at = { x: margin.x + 15, y: under.y + under.height / 2 };
    if (!(at.x > under.x && at.x < under.x + under.width && at.y > margin.y)) fail(`The assistant's margin (${JSON.stringify(margin)}) is not over the note list's row (${JSON.stringify(under)})`);
    await page.mouse.click(at.x, at.y);
    await page.getByRole('option', { name: 'Private', selected: true }).waitFor({ state: 'visible' })
      .catch(() => fail('A click in the assistant\'s transparent margin did not reach the note list under it'));
    await assistant.waitFor({ state: 'visible' });

    // The settings window opened over the assistant stands in front of it.
    await page.getByRole('menubar', { name: 'Menu bar' }).getByRole('button', { name: 'Ondrel', exact: true }).click();
    await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
    const settings = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
    const row = settings.getByText('Launch Ondrel at login', { exact: true });
    await row.waitFor({ state: 'visible' });
    const settingsCover = await coveredBy(row);
    if (settingsCover) fail(`The settings window is drawn under ${settingsCover}`);
  });
} finally {
  model.close();
}
console.log('assistant page test passed');
