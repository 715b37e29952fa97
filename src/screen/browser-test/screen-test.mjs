// The screen as a person uses it: starts ondrel in a throw-away home, opens the printed address in
// the system's headless Chromium, checks that the menu bar's status item and the simulated Notes
// window are drawn, opens the status menu, types into the Notes editor, sees the note change on
// the page and in the Notes store, sees a note's title and checklist drawn in their styles, and
// opens the assistant with its shortcut, asks a loopback model, opens the answer's "More" menu (a
// pop-up menu of the desktop) and chooses "Retry" > "Try Again" from it, and takes a screenshot.
//
//   node screen-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, loopbackModelPreferences, notesReady, openAssistant,
  startLoopbackModel, waitForStoreBody, withOndrel,
  clickComposer,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('screen-test.mjs');

// The model: a loopback OpenAI-compatible endpoint that streams "Answer number N" for its N-th
// question (and a plain title when asked for the chat's title), set up as the user's own endpoint
// with the assistant's shortcut (Option-Command-J).
const model = await startLoopbackModel();
try {
await withOndrel({ ondrel, outputFolder, preferences: loopbackModelPreferences(model) }, async ({ page, home }) => {
  // KaTeX came from the system's installation, through the token-checked routes.
  if (!(await page.evaluate(() => typeof katex === 'object' && typeof katex.render === 'function'))) {
    fail('KaTeX did not load');
  }

  await finishSetup(page);
  const { statusItem, editor } = await notesReady(page);
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Welcome to Notes'));

  // The note's paragraph styles are drawn: the title bold and larger than body text (where
  // Notes' own layout put them; notes-text-test.mjs clicks them).
  const title = await page.evaluate(() => {
    const line = document.querySelector('[role=textbox][aria-label=Note] .line.st-t');
    const body = document.querySelector('[role=textbox][aria-label=Note] .line.st-b');
    if (!line || !body) return null;
    const size = (l) => parseFloat(getComputedStyle(l).fontSize);
    return { text: line.textContent, bold: getComputedStyle(line).fontWeight, size: size(line), bodySize: size(body) };
  });
  if (!title || title.text !== 'Welcome to Notes' || title.bold !== '700') fail(`The title line is not drawn as a title: ${JSON.stringify(title)}`);
  if (!(title.size > title.bodySize)) fail(`The title is not larger than body text: ${JSON.stringify(title)}`);
  if (!(await page.locator('[role=textbox][aria-label=Note] .line.quote').count())) fail('The block quote is not drawn');

  // A click on the status item opens its menu.
  await statusItem.click();
  const menu = page.getByRole('menu', { name: 'Ondrel' });
  await menu.waitFor({ state: 'visible' });
  await menu.getByRole('menuitem', { name: 'Quit Ondrel' }).waitFor({ state: 'visible' });
  await menu.getByRole('menuitem', { name: 'Settings' }).waitFor({ state: 'visible' });

  // A click in the editor below the text closes the menu and puts the caret at the end; the keys
  // go through the desktop's key path to Notes.
  await editor.click();
  await menu.waitFor({ state: 'detached' });
  const typed = ' Typed in the browser';
  await page.keyboard.type(typed);
  await page.waitForFunction((text) => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes(text), typed.trim());

  // Notes saved the edit once the keys paused: the note's body in the store holds the text.
  await waitForStoreBody(home, (body) => body.includes('Welcome to Notes') && body.includes(typed.trim()),
    'The typed text did not reach the Notes store');

  // Another note from the list: its checklist draws a box per item, the first one checked.
  await page.getByRole('option', { name: 'Groceries', exact: true }).click();
  await page.waitForFunction(() => {
    const editor = document.querySelector('[role=textbox][aria-label=Note]');
    return editor?.querySelectorAll('.marker.box').length === 3 && editor.querySelectorAll('.marker.box.checked').length === 1;
  });

  // The assistant, opened from Notes with its shortcut: a question sent with Return, the answer
  // drawn, its "More" menu opened by a click on the page. The menu is the desktop's own pop-up
  // menu, drawn with its items; pointing at "Retry" opens the submenu, and a click on "Try Again"
  // runs it: the model is asked again and the new answer replaces the old one.
  const assistant = await openAssistant(page, editor);
  // The prompt editor: a text view (a platform view, drawn as its frame) in a scroll view.
  await clickComposer(assistant);
  await page.keyboard.type('Hello');
  await page.keyboard.press('Enter');
  await assistant.getByText('Answer number 1').waitFor({ state: 'visible' });
  const asked = model.requests;
  // The page sends the point of a press, whatever element of the drawing lies on top there (a
  // platform view's frame may), and the desktop decides what was hit: no actionability checks.
  await assistant.getByRole('button', { name: 'More', exact: true }).click({ force: true });
  const moreMenu = page.getByRole('menu', { name: 'More', exact: true });
  await moreMenu.waitFor({ state: 'visible' });
  await moreMenu.getByRole('menuitem', { name: 'Copy as Markdown', exact: true }).waitFor({ state: 'visible' });
  await moreMenu.getByRole('menuitem', { name: 'Retry', exact: true }).hover();
  const retryMenu = page.getByRole('menu', { name: 'Retry', exact: true });
  await retryMenu.waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.querySelector('[role=menu][aria-label=More] .k-menuitem.hl[aria-label=Retry]'));
  await page.screenshot({ path: join(outputFolder, 'screen-menu.png') });
  await retryMenu.getByRole('menuitem', { name: 'Try Again', exact: true }).click();
  await moreMenu.waitFor({ state: 'detached' });
  await retryMenu.waitFor({ state: 'detached' });
  await assistant.getByText(`Answer number ${asked + 1}`).waitFor({ state: 'visible' });

  const screenshot = join(outputFolder, 'screen.png');
  await page.screenshot({ path: screenshot });
  console.log(`Screenshot: ${screenshot}`);
});
} finally {
  model.close();
}
console.log('screen test passed');
