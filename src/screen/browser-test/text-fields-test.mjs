// Every editable field of the program edits alike on the screen page (the provider sheet's three,
// Custom Instructions, Notes' search field, quick open, the palette, the composer, the Actions
// card's prompt and the model picker's search; the slash list has no field, its filter is the
// text typed in the note), walked from a table: in each
// a 10,000-character text is pasted (as the browser hands over a paste) and read back whole from
// what the field stores or the request it makes; the caret is drawn where the next character
// appears (the drawn text's end, and dark pixels there in a screenshot); Command-A then typing
// replaces everything; Shift-Left selects (Command-A in Notes' search field, whose text is
// selected whole), and the selection band is drawn over the characters the desktop measured. On
// the way: the Edit menu in the menu bar, text inserted without key
// presses (as on-screen keyboards and dictation do), a secure field that pastes but never copies,
// a paste of line breaks and control characters into a single-line field, and a paste cut at a
// field's limit (Custom Instructions keep 8,000 characters), and ten megabytes pasted into the
// composer and the model picker's search, drawn to their end with a key typed after them echoed.
// Screenshots of each field.
//
//   node text-fields-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { addSkills, arguments_, fail, finishSetup, loopbackModelPreferences, notesFolder, notesReady, openAssistant, pasteIntoPage, clickComposer, startLoopbackModel, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('text-fields-test.mjs');

// The user's own server: any path ending in /models lists two models (the paths and keys it was
// asked with are kept); a 10,000-character path and key fit its headers.
const asked = [];
const server = createServer({ maxHeaderSize: 256 * 1024 }, (request, response) => {
  asked.push({ url: request.url, authorization: request.headers.authorization || '' });
  if (request.method === 'GET' && request.url.endsWith('/models')) {
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ data: [{ id: 'alpha-chat' }, { id: 'beta-chat' }] }));
    return;
  }
  response.writeHead(404).end();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const model = await startLoopbackModel((_, n) => `Answer number ${n}`);

// A text of `length` characters (letters, digits and dashes, so that it may stand in a URL's path)
// that starts with `tag` and says where it ends.
function long(tag, length = 10000) {
  const end = `-${tag}END`;
  let text = `${tag}-`;
  while (text.length < length - end.length) text += 'abcdefghij'[text.length % 10];
  return text + end;
}

const paste = pasteIntoPage;

// The caret and the drawn text of a field or text view: the caret's left edge, where the drawn
// text ends, and for a field the measured x the view layer sent.
async function caretAndText(locator) {
  return locator.evaluate((el) => {
    const caret = el.querySelector('.fcaret, .caret');
    if (!caret) return null;
    const range = document.createRange();
    const before = caret.previousSibling && caret.classList.contains('caret') ? caret.previousSibling : el.querySelector('.ft');
    if (!before || !before.textContent) return { caret: caret.getBoundingClientRect().left, textEnd: null };
    range.selectNodeContents(before);
    const rects = range.getClientRects();
    const last = rects[rects.length - 1];
    const drawn = caret.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    // Where the caret stands, and whether that is inside the field's box (scrolled into view).
    const inside = drawn.top >= box.top - 1 && drawn.bottom <= box.bottom + 1 && drawn.left >= box.left - 1 && drawn.left <= box.right + 1;
    return { caret: drawn.left, textEnd: last.right, top: drawn.top, bottom: drawn.bottom, inside };
  });
}

// Dark pixels in the column the caret is drawn in, in a screenshot of the page (decoded by the
// page itself). The caret blinks: each look waits for its shown half first, and a few looks are
// taken, since under load the half can end between the wait and the screenshot. A caret that is
// never drawn fails every look.
async function caretPixels(page, x, top, bottom) {
  let most = 0;
  for (let look = 0; look < 4 && most < 3; look++) {
    await page.waitForFunction(() => !document.body.classList.contains('blink-off'));
    most = Math.max(most, await caretPixelsOnce(page, x, top, bottom));
  }
  return most;
}

async function caretPixelsOnce(page, x, top, bottom) {
  const clip = { x: Math.floor(x) - 1, y: Math.floor(top), width: 3, height: Math.max(4, Math.ceil(bottom - top)) };
  const png = (await page.screenshot({ clip })).toString('base64');
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = Object.assign(document.createElement('canvas'), { width: image.naturalWidth, height: image.naturalHeight });
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data: px } = context.getImageData(0, 0, canvas.width, canvas.height);
    let dark = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] < 200) dark++;
    return dark;
  }, png);
}

// Until the field draws a text ending in `end`. The page sends its input in order but a moment
// later; a click placed by what it showed before then could meet a layout the text has changed
// (the base URL's warning line moves Verify down), as a person's quick click could.
async function drawnEnding(page, field, end) {
  await page.waitForFunction(([el, end]) => (el.querySelector('.ft, .tv')?.textContent ?? '').endsWith(end), [await field.elementHandle(), end]);
}

// A paste of ten megabytes (lines of words) into the field that has the keys: drawn to its end,
// a key typed after it echoed there, then all of it removed again (Command-A, Backspace).
async function tenMegabytePaste(page, field, name) {
  const line = 'the plan for the trip covers the museum, the harbour walk and dinner ';
  const text = line.repeat(Math.ceil(10 * 1024 * 1024 / line.length)) + 'TEN-MB-END';
  await paste(page, text);
  await drawnEnding(page, field, 'TEN-MB-END');
  await page.keyboard.type('Z');
  await drawnEnding(page, field, 'TEN-MB-ENDZ');
  await page.screenshot({ path: join(outputFolder, `field-${name.replace(/\W/g, '-')}-10mb.png`) });
  await page.keyboard.press('Meta+KeyA');
  await page.keyboard.press('Backspace');
  await page.waitForFunction((el) => !(el.querySelector('.ft, .tv')?.textContent ?? '').includes('TEN-MB'), await field.elementHandle());
}

// A click back into a long field's text, then Command-Right to its end, as a person returns to
// it. The click's caret (in the middle of the text) is waited for before the key: a check of the
// caret at the end could otherwise pass on the frame drawn before the click, and then meet the
// click's frame (a busy or sanitized build draws it later).
async function clickBackToEnd(page, field) {
  await field.click({ force: true });
  await page.waitForFunction((el) => {
    const caret = el.querySelector('.fcaret');
    const box = el.getBoundingClientRect();
    return caret && caret.getBoundingClientRect().left < box.left + box.width * 0.75;
  }, await field.elementHandle());
  await page.keyboard.press('Meta+ArrowRight');
}

// The checks every field gets. `field` is the element that draws it; `readBack(text)` waits until
// the pasted text is stored whole (or the request it makes carries it).
// A field with a length limit keeps the first `limit` characters of the paste.
// A field whose text is selected whole or not at all (`whole`) shows Command-A's band over all of it
// instead of Shift-Left's.
async function walk(page, { name, field, text = long(name.replace(/\W/g, '')), limit, secure = false, whole = false, readBack }) {
  console.log(`field: ${name}`);
  await field.click({ force: true });
  await page.keyboard.press('Meta+KeyA');
  await page.keyboard.press('Backspace');
  await paste(page, text);
  const kept = limit === undefined ? text : text.slice(0, limit);
  // The end of what the field kept is drawn (the field scrolled to its caret).
  await drawnEnding(page, field, secure ? '•'.repeat(8) : kept.slice(-12));
  await readBack(kept);
  // The caret is drawn where the next character goes: at the drawn text's end, in dark pixels.
  await page.waitForFunction((el) => {
    const caret = el.querySelector('.fcaret, .caret');
    const text = el.querySelector('.ft') ?? caret?.previousSibling;
    if (!caret || !text) return false;
    const range = document.createRange();
    range.selectNodeContents(text);
    const rects = range.getClientRects();
    return rects.length > 0 && Math.abs(rects[rects.length - 1].right - caret.getBoundingClientRect().left) <= 1.5;
  }, await field.elementHandle()).catch(() => {});
  const at = await caretAndText(field);
  if (!at) fail(`${name}: no caret is drawn after the paste`);
  if (at.textEnd !== null && Math.abs(at.caret - at.textEnd) > 1.5) fail(`${name}: the caret is at ${at.caret}, the text ends at ${at.textEnd}`);
  if (at.inside === false) {
    await page.screenshot({ path: join(outputFolder, `field-${name.replace(/\W/g, '-')}-caret.png`) });
    fail(`${name}: the caret is drawn outside the field, at ${at.caret}, ${at.top}`);
  }
  if (at.top !== undefined && (await caretPixels(page, at.caret, at.top, at.bottom)) < 3) fail(`${name}: the caret is not drawn at x ${at.caret}`);
  await page.screenshot({ path: join(outputFolder, `field-${name.replace(/\W/g, '-')}.png`) });
  // Command-A then typing replaces everything; Shift-Left selects the last character, drawn as a
  // band over it.
  await page.keyboard.press('Meta+KeyA');
  await page.keyboard.type('xyz');
  const shown = secure ? '•••' : 'xyz';
  await page.waitForFunction(([el, want]) => (el.querySelector('.ft, .tv')?.textContent ?? '') === want, [await field.elementHandle(), shown]);
  await page.keyboard.press(whole ? 'Meta+KeyA' : 'Shift+ArrowLeft');
  const band = await field.locator('.fsel, .sel').first();
  await band.waitFor({ state: 'attached' });
  const placed = await field.evaluate((el, whole) => {
    const selected = el.querySelector('.fsel, .sel');
    const band = selected.getBoundingClientRect();
    if (selected.classList.contains('sel')) {
      // A text view draws the selected characters in their band: it holds the last one, "z".
      const ok = selected.textContent === 'z' && band.width > 0;
      return { band: ok ? 0 : band.left, bandRight: ok ? 0 : band.right, glyph: 0, glyphRight: 0 };
    }
    const text = el.querySelector('.ft');
    const node = [...text.childNodes].map((n) => n.firstChild ?? n).find((n) => n.nodeType === 3);
    const range = document.createRange();
    range.setStart(node, whole ? 0 : 2);
    range.setEnd(node, 3);
    const glyph = range.getBoundingClientRect();
    return { band: band.left, bandRight: band.right, glyph: glyph.left, glyphRight: glyph.right };
  }, whole);
  if (Math.abs(placed.band - placed.glyph) > 1.5 || Math.abs(placed.bandRight - placed.glyphRight) > 1.5) {
    fail(`${name}: the selection band ${placed.band}–${placed.bandRight} is not over the ${whole ? 'text' : 'last character'} ${placed.glyph}–${placed.glyphRight}`);
  }
}

// Verify in the provider sheet, and the request it made: the first new one.
async function verify(page, sheet) {
  const before = asked.length;
  await sheet.getByRole('button', { name: 'Verify', exact: true }).click({ force: true });
  for (let i = 0; i < 400 && asked.length === before; i++) await new Promise((r) => setTimeout(r, 50));
  if (asked.length === before) fail('Verify made no request');
  return asked[before];
}

try {
  // The person granted Ondrel the Notes store's folder earlier (the Actions card lists the skill
  // notes of its Skills folder).
  const preferences = (home) => ({
    ...loopbackModelPreferences(model),
    notesDatabaseAccessBookmark: {
      type: 'data', value: Buffer.from(`ondrel.folder-grant.v1\n${notesFolder(home)}`).toString('base64'),
    },
  });
  await withOndrel({ ondrel, outputFolder, preferences }, async ({ page, home }) => {
    await finishSetup(page);
    const { statusItem } = await notesReady(page);
    addSkills(home, [{ title: 'Shorten', text: 'Shorten\n---\npresentation: edit\n---\nMake the text shorter.' }]);

    // The provider sheet: name, base URL and key, read back from the stored copy and from the
    // request Verify makes.
    await statusItem.click();
    await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
    const settings = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
    await settings.waitFor({ state: 'visible' });
    await settings.getByRole('button', { name: 'Providers', exact: true }).click({ force: true });
    await settings.getByRole('button', { name: 'Add API Provider', exact: true }).click({ force: true });
    const sheet = page.getByRole('dialog', { name: 'API Provider', exact: true });
    await sheet.waitFor({ state: 'visible' });
    await sheet.getByRole('button', { name: 'Provider', exact: true }).click({ force: true });
    await page.getByRole('menuitem', { name: 'OpenAI-compatible API' }).click({ force: true });
    const nameField = sheet.getByRole('textbox', { name: 'Provider Name', exact: true });
    const urlField = sheet.getByRole('textbox', { name: 'API Base URL', exact: true });
    const keyField = sheet.getByRole('textbox', { name: 'API Key (Optional)', exact: true });

    // The name, read back by copying it out into the base URL's path, which Verify asks for.
    await walk(page, { name: 'Provider Name', field: nameField, readBack: async (text) => {
      await page.keyboard.press('Meta+KeyA');
      await page.keyboard.press('Meta+KeyC');
      await urlField.click({ force: true });
      await page.keyboard.press('Meta+KeyA');
      // Typed around it: a page's paste would take the desktop's clipboard for its own text.
      await page.keyboard.type(origin + '/');
      await page.keyboard.press('Meta+KeyV');
      await page.keyboard.type('/v1');
      await drawnEnding(page, urlField, `${text.slice(-12)}/v1`);
      const request = await verify(page, sheet);
      if (request.url !== `/${text}/v1/models`) fail(`The name came out of its field as ${request.url.slice(0, 60)}… (${request.url.length} characters)`);
      await clickBackToEnd(page, nameField);
    } });

    // The base URL: a 10,000-character path, which Verify asks for.
    await walk(page, { name: 'API Base URL', field: urlField, text: `${origin}/${long('path', 10000 - origin.length - 4)}/v1`, readBack: async (text) => {
      const request = await verify(page, sheet);
      if (origin + request.url !== `${text}/models`) fail(`Verify asked for ${request.url.slice(0, 60)}… (${request.url.length} characters)`);
    } });
    // Back to the working URL for what follows.
    await urlField.click({ force: true });
    await page.keyboard.press('Meta+KeyA');
    await paste(page, origin + '/v1');
    await drawnEnding(page, urlField, `${origin}/v1`);

    // The key: pasted whole, never copied out, bullets of the same count; Verify sends it.
    await walk(page, { name: 'API Key', field: keyField, secure: true, text: `sk-${long('key', 9997)}`, readBack: async (key) => {
      // A secure field copies nothing: Command-C then Command-V leaves the key as it was.
      await page.keyboard.press('Meta+KeyA');
      await page.keyboard.press('Meta+KeyC');
      await page.keyboard.press('Meta+KeyV');
      const request = await verify(page, sheet);
      if (request.authorization !== `Bearer ${key}`) fail(`Verify sent the key as ${request.authorization.slice(0, 40)}… (${request.authorization.length} characters)`);
      await clickBackToEnd(page, keyField);
    } });
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Edit', exact: true }).click({ force: true });
    const editMenu = page.getByRole('menu', { name: 'Edit' });
    await editMenu.getByRole('menuitem', { name: 'Copy' }).waitFor({ state: 'visible' });
    if ((await editMenu.getByRole('menuitem', { name: 'Copy' }).getAttribute('aria-disabled')) !== 'true') fail('Copy is offered for the key');
    await page.screenshot({ path: join(outputFolder, 'edit-menu.png') });
    await editMenu.getByRole('menuitem', { name: 'Select All' }).click({ force: true });
    await page.keyboard.press('Backspace');
    await page.waitForFunction((el) => (el.querySelector('.ft')?.textContent ?? 'x') === '' || el.querySelector('.ph'), await keyField.elementHandle());

    // Text inserted without key presses reaches the focused field.
    await nameField.click({ force: true });
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.insertText('é》');
    await page.waitForFunction((el) => el.querySelector('.ft')?.textContent === 'é》', await nameField.elementHandle());
    // A field has one line: pasted line breaks and tabs become spaces (a CRLF one), other control
    // characters are dropped.
    await page.keyboard.press('Meta+KeyA');
    await paste(page, 'one\r\ntwo\tthree\u0001four\u2028five\nsix');
    await page.waitForFunction((el) => el.querySelector('.ft')?.textContent === 'one two threefour five six', await nameField.elementHandle());

    await sheet.getByRole('button', { name: 'Cancel', exact: true }).click({ force: true });
    await sheet.waitFor({ state: 'hidden' });

    // Custom Instructions keep at most 8,000 characters: the paste is cut there, stored (read back
    // from the settings file) and counted.
    await settings.getByRole('button', { name: 'Assistant', exact: true }).click({ force: true });
    // The pane shows one progress row in place of its model rows while the providers' keys load:
    // the rows that follow move the editor down. A click placed before would meet the moved layout
    // and give no field the keys.
    await settings.getByText('Model uses', { exact: true }).waitFor({ state: 'visible' });
    await settings.getByText(/^0\/8000$/).waitFor({ state: 'visible' });
    const instructionsField = settings.locator('[data-kind=platformView]:has(.tv)').first();
    await walk(page, { name: 'Custom Instructions', field: instructionsField, limit: 8000, readBack: async (kept) => {
      await settings.getByText('8000/8000', { exact: true }).waitFor({ state: 'visible' });
      const file = join(home, 'Library', 'Preferences', 'com.ondrel.Ondrel.json');
      for (let i = 0; ; i++) {
        let stored;
        try { stored = JSON.parse(readFileSync(file, 'utf8')).customAIInstructions?.value; } catch { /* being written */ }
        if (stored === kept) break;
        if (i === 400) fail(`Custom Instructions stored ${stored?.length} characters, not the first 8,000 of the paste`);
        await new Promise((r) => setTimeout(r, 50));
      }
    } });
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.press('Backspace');
    await settings.getByText(/^0\/8000$/).waitFor({ state: 'visible' });
    await page.keyboard.press('Meta+KeyW');
    await settings.waitFor({ state: 'hidden' });

    // Notes' search field: its text is selected whole or not at all (a click and Command-A select
    // it); what it holds is what it draws. Escape ends the search.
    const { editor } = await notesReady(page);
    const notesSearch = page.getByRole('searchbox', { name: 'Search', exact: true });
    await walk(page, { name: 'Notes Search', field: notesSearch, whole: true, readBack: async (text) => {
      await page.waitForFunction(([el, text]) => el.querySelector('.ft')?.textContent === text, [await notesSearch.elementHandle(), text]);
    } });
    await page.keyboard.press('Escape');
    await notesSearch.locator('.ph').waitFor({ state: 'attached' });

    // Quick open's and the palette's search fields, opened over Notes: their panels take the keys
    // without activating Ondrel. Command-A then Delete empties them; the long paste is read back
    // from both ends of what the field holds (Command-Left shows its start).
    const bothEnds = (field) => async (text) => {
      await page.keyboard.press('Meta+ArrowLeft');
      await page.waitForFunction(([el, start]) => (el.querySelector('.ft')?.textContent ?? '').startsWith(start), [await field.elementHandle(), text.slice(0, 12)]);
      await page.keyboard.press('Meta+ArrowRight');
      await drawnEnding(page, field, text.slice(-12));
    };
    for (const [name, keys, group] of [['Quick Open', 'Meta+KeyO', 'Quick Open'], ['Command Palette', 'Meta+KeyK', null]]) {
      await editor.click();
      await page.keyboard.press(keys);
      const field = group
        ? page.getByRole('group', { name: group, exact: true }).locator('.k-textField').first()
        : page.getByRole('textbox', { name: 'Search commands...', exact: true });
      await field.waitFor({ state: 'visible' });
      await page.keyboard.type('groceries');
      await drawnEnding(page, field, 'groceries');
      await page.keyboard.press('Meta+KeyA');
      await page.keyboard.press('Backspace');
      await field.locator('.ph').waitFor({ state: 'attached' });
      await walk(page, { name, field, readBack: bothEnds(field) });
      await page.keyboard.press('Escape');
      await field.waitFor({ state: 'detached' });
    }

    // The assistant's composer: Command-A selects all of it ("abc def" becomes "X"); the pasted
    // prompt is what the question sends.
    const assistant = await openAssistant(page, editor);
    await clickComposer(assistant);
    // Held by its own id: once a question is asked the transcript's text views come first.
    const composerID = await assistant.locator('[data-kind=platformView]').first().getAttribute('data-id');
    const composer = assistant.locator(`[data-id="${composerID}"]`);
    await page.keyboard.type('abc def');
    await page.waitForFunction((el) => el.querySelector('.tv')?.textContent === 'abc def', await composer.elementHandle());
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.type('X');
    await page.waitForFunction((el) => el.querySelector('.tv')?.textContent === 'X', await composer.elementHandle());
    await walk(page, { name: 'Composer', field: composer, readBack: async (prompt) => {
      const before = model.requests;
      await page.keyboard.press('Enter');
      for (let i = 0; i < 400 && model.requests === before; i++) await new Promise((r) => setTimeout(r, 50));
      if (model.requests === before) fail('The composer sent no question');
      if (!model.bodies[model.bodies.length - 1].includes(prompt)) fail('The question did not carry the pasted prompt whole');
      await assistant.getByText(`Answer number ${model.requests}`).waitFor({ state: 'visible' });
      // The sent prompt left the composer: pasted again for the caret's check.
      await paste(page, prompt);
      await drawnEnding(page, composer, prompt.slice(-12));
    } });
    // Ten megabytes pasted into it are drawn to their end, and a key typed after them is echoed.
    await tenMegabytePaste(page, composer, 'Composer');

    // The Actions card's prompt field, over a sentence selected in the text editor.
    const editorWindow = page.getByRole('group', { name: /^TextEdit – / });
    const textbox = editorWindow.getByRole('textbox');
    const box = await textbox.boundingBox();
    await page.mouse.click(box.x + box.width - 20, box.y + box.height - 20);
    await page.waitForFunction(() => document.querySelector('[role=group][aria-label^="TextEdit"]')?.classList.contains('key'));
    await page.keyboard.type('Some words here.');
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.press('Alt+Meta+KeyP');
    const card = page.getByRole('group').filter({ hasText: 'Actions' }).filter({ hasText: 'Shorten' }).last();
    await card.waitFor({ state: 'visible' });
    const prompt = card.locator('.k-textField').first();
    await walk(page, { name: 'Actions', field: prompt, readBack: bothEnds(prompt) });
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'hidden' });

    // The model picker's search field, in its popover over the assistant.
    await assistant.getByRole('button', { name: /echo/ }).first().click({ force: true });
    const modelSearch = page.getByRole('textbox', { name: 'Search models', exact: true });
    await modelSearch.waitFor({ state: 'visible' });
    await walk(page, { name: 'Model Search', field: modelSearch, readBack: bothEnds(modelSearch) });
    await tenMegabytePaste(page, modelSearch, 'Model Search');
    await page.keyboard.press('Escape');
    await modelSearch.waitFor({ state: 'detached' });
  });
} finally {
  server.close();
  model.close();
}
console.log('text fields test passed');
