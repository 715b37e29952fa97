// The skills launcher as a person uses it: ondrel starts with the simulated Notes and a simulated
// text editor; the person's Notes has a top-level "Skills" folder with two skill notes (written
// into the Notes store, which the person granted Ondrel earlier). In the text editor the person
// types a sentence (with nothing selected, the status menu's "Open Actions" says so), selects it
// with the mouse, presses the skills-launcher shortcut (Option-Command-P) and sees the "Actions"
// card listing the Skills folder's notes; a click on one runs it against a loopback model and
// Replace rewrites the sentence. A typed prompt and Return
// rewrite it too, also typed the moment the card shows (the text stays as it was until Replace),
// and Escape closes the card. Bringing Ondrel to the front (the assistant from the launcher) leaves
// Notes drawn over the text editor, and a click where they overlap reaches Notes. Screenshots of the
// card and the rewritten text.
//
//   node skills-test.mjs <ondrel executable> <output folder>
import { join } from 'node:path';
import {
  addSkills, arguments_, clickDrawn, fail, finishSetup, loopbackModelPreferences, notesFolder, notesReady,
  startLoopbackModel, withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('skills-test.mjs');

const kSentence = 'Their going home tomorow.';
const kProofread = "They're going home tomorrow.";
const kFormal = 'They will return home tomorrow.';
const kLoud = 'THEY WILL RETURN HOME TOMORROW!';

// Proofread's instructions get the corrected sentence; a typed prompt is first classified (no
// clear answer), then answered with its presentation declared.
const model = await startLoopbackModel((body) => {
  if (body.includes("Classify the referenced skill's presentation mode.")) return 'It depends';
  if (body.includes('REPLACEMENT:') && body.includes('make it loud')) return `PRESENTATION: edit\nREPLACEMENT:\n${kLoud}`;
  if (body.includes('REPLACEMENT:')) return `PRESENTATION: edit\nREPLACEMENT:\n${kFormal}`;
  if (body.includes('Fix the spelling and grammar.')) return kProofread;
  return 'NO_CHANGE';
});
const preferences = (home) => ({
  ...loopbackModelPreferences(model),
  'InlineAIService.selectedModel': { type: 'string', value: model.modelID },
  // The person granted Ondrel the Notes store's folder earlier.
  notesDatabaseAccessBookmark: {
    type: 'data', value: Buffer.from(`ondrel.folder-grant.v1\n${notesFolder(home)}`).toString('base64'),
  },
});

try {
await withOndrel({ ondrel, outputFolder, preferences }, async ({ page, home }) => {
  await finishSetup(page);
  await notesReady(page);
  addSkills(home, [
    { title: 'Proofread', text: 'Proofread\n---\npresentation: edit\n---\nFix the spelling and grammar.' },
    { title: 'Shorten', text: 'Shorten\n---\npresentation: edit\n---\nMake the text shorter.' },
  ]);

  // The text editor lies behind Notes; a click on the part that shows brings it forward.
  const editorWindow = page.getByRole('group', { name: /^TextEdit – / });
  await editorWindow.waitFor({ state: 'visible' });
  const textbox = editorWindow.getByRole('textbox');
  const box = await textbox.boundingBox();
  await page.mouse.click(box.x + box.width - 20, box.y + box.height - 20);
  await page.waitForFunction(() => document.querySelector('[role=group][aria-label^="TextEdit"]')?.classList.contains('key'));
  await page.keyboard.type(kSentence);
  const textOf = () => page.evaluate(() => document.querySelector('[role=group][aria-label^="TextEdit"] [role=textbox]')?.textContent ?? '');
  await page.waitForFunction((text) => document.querySelector('[role=group][aria-label^="TextEdit"] [role=textbox]')?.textContent.includes(text), kSentence);

  // The status menu's "Open Actions" with nothing selected says why nothing opens.
  await page.getByRole('menubar', { name: 'Menu bar' }).getByRole('button', { name: 'Ondrel', exact: true }).click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Open Actions' }).click();
  await page.getByText('Select text in another app first', { exact: true }).waitFor({ state: 'visible' });

  // Selects the sentence with the mouse (7 px a character), then the shortcut shows the card.
  const selectSentenceAndOpen = async (length) => {
    const frame = await textbox.boundingBox();
    await page.mouse.move(frame.x + 1, frame.y + 8);
    await page.mouse.down();
    await page.mouse.move(frame.x + 7 * length + 3, frame.y + 8, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('[role=group][aria-label^="TextEdit"] [role=textbox] .selection'));
    await page.keyboard.press('Alt+Meta+KeyP');
    const card = page.getByRole('group').filter({ hasText: 'Actions' }).filter({ hasText: 'Proofread' }).last();
    await card.waitFor({ state: 'visible' });
    await card.getByText('Shorten', { exact: true }).waitFor({ state: 'visible' });
    return card;
  };
  const replace = async (expected) => {
    // The inline panel takes the card's place with the answer; its buttons are drawn views
    // (clicked where they are, as the page sends every press to the desktop).
    const insertBelow = page.getByText('Insert below', { exact: true });
    await insertBelow.waitFor({ state: 'visible' });
    await page.getByRole('button', { name: 'Replace', exact: true }).click({ force: true });
    await page.waitForFunction((text) => document.querySelector('[role=group][aria-label^="TextEdit"] [role=textbox]')?.textContent.includes(text), expected);
    await insertBelow.waitFor({ state: 'hidden' });
  };

  // A skill clicked in the card.
  let card = await selectSentenceAndOpen(kSentence.length);
  await page.screenshot({ path: join(outputFolder, 'skills-launcher.png') });
  await card.getByText('Proofread', { exact: true }).click({ force: true });
  await replace(kProofread);
  if ((await textOf()) !== kProofread) fail(`The sentence was not rewritten: ${await textOf()}`);

  // A typed prompt and Return.
  card = await selectSentenceAndOpen(kProofread.length);
  await card.getByText('Edit with AI', { exact: true }).click({ force: true });
  await page.keyboard.type('make it formal');
  await page.keyboard.press('Enter');
  await replace(kFormal);
  if ((await textOf()) !== kFormal) fail(`The prompt did not rewrite the sentence: ${await textOf()}`);
  await page.screenshot({ path: join(outputFolder, 'skills-rewritten.png') });

  // A prompt typed the moment the card shows goes to the card's field, never to the selected
  // sentence: the text editor's text stays as it was until Replace.
  card = await selectSentenceAndOpen(kFormal.length);
  await page.keyboard.type('make it loud');
  await page.waitForFunction(() => document.body.textContent.includes('make it loud'));
  if ((await textOf()) !== kFormal) fail(`The typed prompt reached the text editor: ${await textOf()}`);
  await card.getByText('make it loud').waitFor({ state: 'visible' });
  await page.keyboard.press('Enter');
  await page.getByText('Insert below', { exact: true }).waitFor({ state: 'visible' });
  if ((await textOf()) !== kFormal) fail(`The text changed before Replace: ${await textOf()}`);
  await page.screenshot({ path: join(outputFolder, 'skills-typed-at-once.png') });
  await replace(kLoud);
  if ((await textOf()) !== kLoud) fail(`The prompt typed at once did not rewrite the sentence: ${await textOf()}`);

  // Escape closes the card and leaves the text alone.
  card = await selectSentenceAndOpen(kLoud.length);
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'hidden' });
  if ((await textOf()) !== kLoud) fail(`Escape changed the text: ${await textOf()}`);

  // The launcher stays beside the assistant it opened, but never over another application's
  // window: with the text editor brought in front of Notes, quick open over the screen opens and
  // closes, and the launcher stays away instead of coming back at Notes' corner.
  await page.getByRole('textbox', { name: 'Note', exact: true }).click();
  const launcherAssistant = page.getByRole('button', { name: 'Open the AI assistant for this note' });
  await launcherAssistant.click();
  await page.getByRole('group', { name: 'Assistant', exact: true }).waitFor({ state: 'visible' });
  const corner = await textbox.boundingBox();
  await page.mouse.click(corner.x + corner.width - 20, corner.y + corner.height - 20);
  await page.waitForFunction(() => document.querySelector('[role=group][aria-label^="TextEdit"]')?.classList.contains('key'));
  await launcherAssistant.waitFor({ state: 'hidden' });
  await page.keyboard.press('Alt+Meta+KeyO');
  const quickOpen = page.getByRole('group', { name: 'Quick Open', exact: true });
  await quickOpen.waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await quickOpen.waitFor({ state: 'hidden' });
  await page.screenshot({ path: join(outputFolder, 'skills-launcher-away.png') });
  if (await launcherAssistant.isVisible()) fail('The launcher came back over the text editor');

  // Bringing Ondrel to the front raises only its own windows: with Notes back in front of the text
  // editor, the assistant opened from the launcher leaves Notes drawn over the editor, and a click
  // where the two overlap reaches Notes.
  const assistantPanel = page.getByRole('group', { name: 'Assistant', exact: true });
  await clickDrawn(assistantPanel.getByRole('button', { name: 'Close', exact: true }).first());
  await assistantPanel.waitFor({ state: 'hidden' });
  await page.getByRole('textbox', { name: 'Note', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('[role=group][aria-label^="Notes – "]')?.classList.contains('key'));
  await launcherAssistant.click();
  await assistantPanel.waitFor({ state: 'visible' });
  const notesBox = await page.getByRole('group', { name: /^Notes – / }).boundingBox();
  const editorBox = await editorWindow.boundingBox();
  const overlap = {
    left: Math.max(notesBox.x, editorBox.x), top: Math.max(notesBox.y, editorBox.y),
    right: Math.min(notesBox.x + notesBox.width, editorBox.x + editorBox.width),
    bottom: Math.min(notesBox.y + notesBox.height, editorBox.y + editorBox.height),
  };
  // The points of the overlap that neither the assistant nor the launcher covers, by which of
  // the two windows the browser draws on top there.
  const onTop = await page.evaluate((o) => {
    const notes = document.querySelector('[role=group][aria-label^="Notes – "]');
    const editor = document.querySelector('[role=group][aria-label^="TextEdit – "]');
    const seen = [];
    for (let y = o.top + 8; y < o.bottom - 4; y += 24) {
      for (let x = o.left + 8; x < o.right - 4; x += 24) {
        const hit = document.elementFromPoint(x, y);
        if (notes.contains(hit)) seen.push({ x, y, app: 'Notes' });
        else if (editor.contains(hit)) seen.push({ x, y, app: 'TextEdit' });
      }
    }
    return seen;
  }, overlap);
  await page.screenshot({ path: join(outputFolder, 'notes-over-editor-with-assistant.png') });
  if (onTop.length === 0) fail(`No part of Notes' and the text editor's overlap shows: ${JSON.stringify(overlap)}`);
  const raised = onTop.filter((point) => point.app !== 'Notes');
  if (raised.length > 0) fail(`The text editor is drawn over Notes once the assistant opened: ${JSON.stringify(raised[0])}`);
  await page.mouse.click(onTop[0].x, onTop[0].y);
  await page.waitForFunction(() => document.querySelector('[role=group][aria-label^="Notes – "]')?.classList.contains('key'));
  if (await page.evaluate(() => document.querySelector('[role=group][aria-label^="TextEdit"]').classList.contains('key')))
    fail('A click where Notes is drawn over the text editor reached the text editor');
});
} finally {
  model.close();
}
console.log('skills test passed');
