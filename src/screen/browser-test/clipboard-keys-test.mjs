// The person's own clipboard keys on the screen page, pressed as keys (the browser's own paste and
// clipboard, never a dispatched event), with text put on the browser's clipboard first:
// - in a page of a browser that is not a Mac's, Control-V and Shift-Insert paste the clipboard
//   into the API Key field (read back from the request Verify makes), into the composer and into
//   a note; Control-Left/Right (with Shift) and Control-Backspace move, select and delete by word
//   in a note, Control-A selects all of it, Control-Z undoes, Control-Shift-Z and Control-Y redo;
//   in Notes' search field Command-A selects, Control-C copies and Control-X cuts its
//   text; Control-C in a note and in an answer puts the selected text on the browser's
//   clipboard; Control-C and Control-Insert in the key field leave the clipboard as it was; an
//   image on the clipboard becomes an attachment of the composer, and a note says it takes none;
// - Home, End and Shift-Home in the model picker's "Search models" field move and select as in
//   every field; Home and End with the caret in the composer show the conversation's start and
//   end and leave the caret where it was;
// - in a page whose browser says it is a Mac's, Command-C copies, Command-V pastes and Control-V
//   does not.
//
//   node clipboard-keys-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  arguments_, clickComposer, clickDrawn, fail, finishSetup, launchBrowser, loopbackModelPreferences, notesReady,
  openAssistant, openProviderSheet, startLoopbackModel, turnEnded, withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('clipboard-keys-test.mjs');

// The user's own server, which Verify asks for its models with the key.
const asked = [];
const server = createServer((request, response) => {
  asked.push(request.headers.authorization || '');
  response.writeHead(200, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify({ data: [{ id: 'alpha-chat' }] }));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
// A question asked "at length" gets an answer far taller than the conversation's view.
const longAnswer = Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1} of the long answer.`);
const model = await startLoopbackModel((body) => body.includes('at length') ? longAnswer.join('\n\n') : 'The answer names a harbour lighthouse.');

async function setClipboard(page, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
}
async function clipboardGets(page, text, message) {
  await page.waitForFunction((t) => navigator.clipboard.readText().then((now) => now === t), text, { polling: 100 })
    .catch(() => fail(message));
}

// A small black square on the browser's clipboard, as a copied picture.
async function putImageOnClipboard(page) {
  await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(8, 8);
    canvas.getContext('2d').fillRect(0, 0, 8, 8);
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': await canvas.convertToBlob({ type: 'image/png' }) })]);
  });
}

// The drawn text of a field or text view.
const drawn = (locator) => locator.evaluate((el) => (el.querySelector('.ft, .tv')?.textContent ?? ''));

const browser = await launchBrowser();
try {
  await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model), browser }, async ({ page, url }) => {
    const origin_ = new URL(url).origin;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: origin_ });
    if (await page.evaluate(() => /^Mac/.test(navigator.platform))) fail('The first page already says it is a Mac\'s');
    await finishSetup(page);
    const { statusItem, editor } = await notesReady(page);

    // A note: Control-V, then Shift-Insert, at the caret.
    await editor.click();
    await page.keyboard.press('Meta+KeyN');
    await setClipboard(page, 'Pasted with control ');
    await page.keyboard.press('Control+KeyV');
    await setClipboard(page, 'and with shift insert');
    await page.keyboard.press('Shift+Insert');
    await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Pasted with control and with shift insert'));
    await putImageOnClipboard(page);
    await page.keyboard.press('Control+KeyV');
    await page.getByText('Only the assistant\'s message field takes a pasted image.').waitFor({ state: 'visible' });
    // Control-C of a selected word (Shift-Option-Left selects the word before the caret).
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Alt+ArrowLeft');
    await page.keyboard.press('Control+KeyC');
    await clipboardGets(page, 'insert', 'Control-C in a note put nothing on the browser\'s clipboard');
    // The word keys of a browser that is not a Mac's: Control-Left and -Right move by word, with
    // Shift they select, Control-Backspace deletes the word before the caret.
    await page.keyboard.press('Meta+ArrowRight');
    await page.keyboard.press('Control+ArrowLeft');
    await page.keyboard.press('Control+ArrowLeft');
    await page.keyboard.type('(');
    await page.keyboard.press('Control+ArrowRight');
    await page.keyboard.type(')');
    await page.keyboard.press('Control+Shift+ArrowRight');
    await page.keyboard.type(' it');
    await page.keyboard.press('Control+Backspace');
    await page.keyboard.type('all');
    await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('with (shift) all'))
      .catch(async () => fail(`Control-arrows and Control-Backspace did not move and delete by word: the note reads ${JSON.stringify(await editor.textContent())}`));
    // And its editing keys: Control-A selects the whole note, Control-Z undoes, Control-Shift-Z
    // and Control-Y redo.
    const noteReads = (text, what) => page.waitForFunction((t) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent === t, text)
      .catch(async () => fail(`${what}: the note reads ${JSON.stringify(await editor.textContent())}`));
    const wholeNote = await editor.textContent();
    await page.keyboard.press('Control+KeyA');
    await page.keyboard.type('x');
    await noteReads('x', 'Control-A and a letter did not put the letter in place of the whole note');
    await page.keyboard.press('Control+KeyZ');
    await noteReads(wholeNote, 'Control-Z did not undo the typing');
    await page.keyboard.press('Control+Shift+KeyZ');
    await noteReads('x', 'Control-Shift-Z did not redo the typing');
    await page.keyboard.press('Control+KeyZ');
    await noteReads(wholeNote, 'Control-Z did not undo the typing again');
    await page.keyboard.press('Control+KeyY');
    await noteReads('x', 'Control-Y did not redo the typing');
    await page.keyboard.press('Control+KeyZ');
    await noteReads(wholeNote, 'Control-Z did not undo the redone typing');
    await page.screenshot({ path: join(outputFolder, 'note-pasted.png') });

    // Notes' search field: Command-A selects its text, Control-C copies it, Control-X cuts it,
    // Control-V brings it back; Escape ends the search.
    const notesSearch = page.getByRole('searchbox', { name: 'Search', exact: true });
    await notesSearch.click();
    await page.keyboard.type('shift insert');
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.press('Control+KeyC');
    await clipboardGets(page, 'shift insert', 'Control-C in Notes\' search field put nothing on the browser\'s clipboard');
    await setClipboard(page, 'before the cut');
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.press('Control+KeyX');
    await clipboardGets(page, 'shift insert', 'Control-X in Notes\' search field put nothing on the browser\'s clipboard');
    await page.waitForFunction((el) => !el.textContent.includes('shift insert'), await notesSearch.elementHandle())
      .catch(() => fail('Control-X left the text in Notes\' search field'));
    await page.keyboard.press('Control+KeyV');
    await page.waitForFunction((el) => el.textContent.includes('shift insert'), await notesSearch.elementHandle());
    await page.keyboard.press('Escape');

    // The composer: Control-V then Shift-Insert.
    const assistant = await openAssistant(page, editor);
    await clickComposer(assistant);
    const composer = assistant.getByRole('textbox').first();
    await setClipboard(page, 'Which lighthouse? ');
    await page.keyboard.press('Control+KeyV');
    await setClipboard(page, 'Answer briefly.');
    await page.keyboard.press('Shift+Insert');
    await page.waitForFunction((el) => el.querySelector('.tv')?.textContent === 'Which lighthouse? Answer briefly.', await composer.elementHandle());
    await page.keyboard.press('Enter');
    const answer = assistant.getByText('The answer names a harbour lighthouse.', { exact: true }).first();
    await answer.waitFor({ state: 'visible' });
    await turnEnded(assistant);
    if (!model.bodies.at(-1)?.includes('Which lighthouse? Answer briefly.')) fail('The pasted question did not go out whole');

    // Control-C in the answer, all of its text selected.
    const box = await answer.boundingBox();
    await page.mouse.click(box.x + 4, box.y + box.height / 2);
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.press('Control+KeyC');
    await clipboardGets(page, 'The answer names a harbour lighthouse.', 'Control-C in an answer put nothing on the browser\'s clipboard');

    // An image on the clipboard: the composer takes it as an attachment; a note says it takes none.
    await clickComposer(assistant);
    await putImageOnClipboard(page);
    await page.keyboard.press('Control+KeyV');
    await assistant.getByRole('button', { name: 'Remove attachment', exact: true }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outputFolder, 'image-pasted.png') });
    await assistant.getByRole('button', { name: 'Remove attachment', exact: true }).click({ force: true });
    await assistant.getByRole('button', { name: 'Remove attachment', exact: true }).waitFor({ state: 'detached' });

    // With the caret in a draft in the composer, Home shows the conversation's start and End its
    // end, as a Mac's text view scrolls with them (and Page Up and Page Down turn its pages): the
    // caret stays where it was in the draft.
    await clickComposer(assistant);
    await page.keyboard.type('Tell me at length.');
    await page.keyboard.press('Enter');
    await assistant.getByText(longAnswer.at(-1), { exact: true }).waitFor({ state: 'visible' });
    await turnEnded(assistant);
    // The composer itself: the answer's text views come before it now.
    await clickDrawn(composer);
    await page.keyboard.type('draft');
    await page.waitForFunction((el) => el.querySelector('.tv')?.textContent === 'draft', await composer.elementHandle());
    // Whether `text` is drawn whole in the conversation's view, above the composer.
    const inView = async (text) => page.waitForFunction(({ el, composerBox, text }) => {
      const view = el.getBoundingClientRect();
      return Array.from(el.querySelectorAll('.k-text')).some((node) => {
        const box = node.getBoundingClientRect();
        return node.textContent === text && box.height > 0 && box.top >= view.top && box.bottom <= composerBox.y;
      });
    }, { el: await assistant.elementHandle(), composerBox: await composer.boundingBox(), text });
    for (const [key, text] of [['Home', 'Which lighthouse? Answer briefly.'], ['End', longAnswer.at(-1)], ['Home', 'Which lighthouse? Answer briefly.']]) {
      await page.keyboard.press(key);
      await inView(text).catch(() => fail(`${key} in the composer did not bring "${text}" into the conversation's view`));
    }
    await page.keyboard.type('!');
    await page.waitForFunction((el) => el.querySelector('.tv')?.textContent === 'draft!', await composer.elementHandle())
      .catch(async () => fail(`Home and End moved the composer's caret: it holds "${await drawn(composer)}"`));
    await page.screenshot({ path: join(outputFolder, 'composer-home.png') });

    // The model picker's search: Home and End move the caret, Shift-Home selects back to the start.
    await assistant.getByRole('button', { name: /echo/ }).first().click({ force: true });
    const search = page.getByRole('textbox', { name: 'Search models', exact: true });
    await search.waitFor({ state: 'visible' });
    await page.keyboard.type('abc');
    await page.keyboard.press('Home');
    await page.keyboard.type('X');
    await page.keyboard.press('End');
    await page.keyboard.type('Y');
    await page.waitForFunction((el) => el.querySelector('.ft')?.textContent === 'XabcY', await search.elementHandle())
      .catch(async () => fail(`Home and End in Search models typed "${await drawn(search)}"`));
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Shift+Home');
    await page.keyboard.type('Z');
    await page.waitForFunction((el) => el.querySelector('.ft')?.textContent === 'ZY', await search.elementHandle())
      .catch(async () => fail(`Shift-Home in Search models left "${await drawn(search)}"`));
    await page.keyboard.press('Escape');
    await search.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');

    // The API Key field: Control-V and Shift-Insert paste; Control-C copies nothing out of it.
    const { settings, sheet } = await openProviderSheet(page, statusItem);
    await sheet.getByRole('textbox', { name: 'Provider Name', exact: true }).click({ force: true });
    await page.keyboard.type('Mine');
    await sheet.getByRole('textbox', { name: 'API Base URL', exact: true }).click({ force: true });
    await setClipboard(page, `${origin}/v1`);
    await page.keyboard.press('Control+KeyV');
    // The warning about plain HTTP comes with the address and moves the key field down.
    await sheet.getByText(/not encrypted/).waitFor({ state: 'visible' });
    const keyField = sheet.getByRole('textbox', { name: 'API Key (Optional)', exact: true });
    await keyField.click({ force: true });
    await page.waitForFunction((el) => el.querySelector('.fcaret'), await keyField.elementHandle());
    await setClipboard(page, 'sk-first-half-');
    await page.keyboard.press('Control+KeyV');
    await setClipboard(page, 'second-half');
    await page.keyboard.press('Shift+Insert');
    await page.waitForFunction((el) => el.querySelector('.ft')?.textContent.length === 25, await keyField.elementHandle());
    await page.keyboard.press('Meta+KeyA');
    await page.keyboard.press('Control+KeyC');
    await page.keyboard.press('Control+Insert');
    await page.keyboard.press('ArrowRight');
    await clipboardGets(page, 'second-half', 'Copying out of the key field changed the browser\'s clipboard');
    await sheet.getByRole('button', { name: 'Verify', exact: true }).click({ force: true });
    for (let i = 0; i < 400 && asked.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    if (asked[0] !== 'Bearer sk-first-half-second-half') fail(`Verify sent the key as "${asked[0]}"`);
    await page.screenshot({ path: join(outputFolder, 'key-pasted.png') });
    await sheet.getByRole('button', { name: 'Cancel', exact: true }).click({ force: true });
    await sheet.waitFor({ state: 'hidden' });
    await page.keyboard.press('Meta+KeyW');
    await settings.waitFor({ state: 'hidden' });

    // A page of a browser that says it is a Mac's, on the same desktop: Command-C and Command-V
    // are its clipboard keys, Control-V is the desktop's Control-V (which pastes nothing). This
    // Chromium binds no paste to Command-V, so the key brings nothing from the browser's
    // clipboard: the desktop pastes what Command-C put on its own. A Mac's Chromium sends the key
    // with its paste command, which then brings the browser's clipboard.
    const mac = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    try {
      await mac.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: origin_ });
      await mac.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
      const macPage = await mac.newPage();
      await macPage.goto(url);
      const { editor: macEditor } = await notesReady(macPage);
      const note = macPage.locator('[role=textbox][aria-label=Note]');
      await macEditor.click({ position: { x: 20, y: 20 } });
      await macPage.keyboard.press('Meta+KeyN');
      await macPage.keyboard.type('Mac words');
      await macPage.keyboard.press('Meta+KeyA');
      await macPage.keyboard.press('Meta+KeyC');
      await clipboardGets(macPage, 'Mac words', 'Command-C in a Mac\'s page put nothing on the browser\'s clipboard');
      await macPage.keyboard.press('ArrowRight');
      await setClipboard(macPage, 'not by control');
      await macPage.keyboard.press('Control+KeyV');
      await macPage.keyboard.press('Meta+KeyV');
      await macPage.waitForFunction((el) => el.textContent.includes('Mac wordsMac words'), await note.elementHandle());
      const cdp = await mac.newCDPSession(macPage);
      await setClipboard(macPage, ' from the browser');
      const key = { modifiers: 4, key: 'v', code: 'KeyV', windowsVirtualKeyCode: 86 };
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key, commands: ['paste'] });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
      await macPage.waitForFunction((el) => el.textContent.includes('Mac wordsMac words from the browser'), await note.elementHandle());
      if ((await note.textContent()).includes('not by control')) fail('Control-V pasted in a Mac\'s page');
      await macPage.screenshot({ path: join(outputFolder, 'mac-pasted.png') });
    } finally {
      await mac.close();
    }
  });
} finally {
  await browser.close();
  server.close();
  model.close();
}
console.log('clipboard keys test passed');
