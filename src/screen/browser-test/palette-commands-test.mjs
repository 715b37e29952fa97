// The command palette's note commands as a person uses them on the screen page: Command-K in
// Notes, "Copy Note as Markdown", the confirmation by the note, the Markdown pasted into another
// note with Command-V; then "Export Markdown" through the drawn save panel (its name field, folder
// and Export button), and the file found in the throw-away home.
//
//   node palette-commands-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { existsSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('palette-commands-test.mjs');

const editorText = (page) => page.evaluate(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent ?? '');

// Command-K in the Notes editor, then the command typed into the palette's search and chosen with
// Return once the palette knows a note is selected.
async function runCommand(page, editor, query, title) {
  await editor.click();
  await page.keyboard.press('Meta+KeyK');
  const command = page.getByText(title, { exact: true });
  await command.waitFor({ state: 'visible' });
  await page.keyboard.type(query);
  // "Ready" stands for the selected row until the selected-note check has answered.
  await page.getByText('Ready', { exact: true }).waitFor({ state: 'visible' });
  await page.keyboard.press('Enter');
}

await withOndrel({ ondrel, outputFolder }, async ({ page, home }) => {
  await finishSetup(page);
  const { editor } = await notesReady(page);
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Welcome to Notes'));

  // The palette's search field is plain, as the layout sized it: no bezel, the placeholder in the
  // field's 15-point font from its leading edge.
  await editor.click();
  await page.keyboard.press('Meta+KeyK');
  const search = page.getByRole('textbox', { name: 'Search commands...', exact: true });
  await search.locator('.ph').waitFor({ state: 'visible' });
  const look = await search.evaluate((field) => {
    const style = getComputedStyle(field);
    const placeholder = field.querySelector('.ph');
    return {
      bezel: style.boxShadow !== 'none' || style.backgroundColor !== 'rgba(0, 0, 0, 0)',
      size: getComputedStyle(placeholder).fontSize,
      inset: placeholder.getBoundingClientRect().left - field.getBoundingClientRect().left,
    };
  });
  if (look.bezel || look.size !== '15px' || look.inset > 1) fail(`The palette's search field is not drawn plain: ${JSON.stringify(look)}`);
  await page.screenshot({ path: join(outputFolder, 'palette-search.png') });
  await page.keyboard.press('Escape');
  await search.waitFor({ state: 'detached' });

  // Copy the note as Markdown: the palette closes and the confirmation comes up.
  await runCommand(page, editor, 'copy note as markdown', 'Copy Note as Markdown');
  await page.getByText('Copied Markdown', { exact: true }).waitFor({ state: 'visible' });
  await page.getByText('Copy Note as Markdown', { exact: true }).waitFor({ state: 'hidden' });
  await page.screenshot({ path: join(outputFolder, 'palette-copied.png') });

  // Another note, the caret at its end, Command-V: the Markdown lands in it.
  await page.getByRole('option', { name: 'Groceries', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('[role=textbox][aria-label=Note]')?.textContent.includes('Bread'));
  await editor.click();
  await page.keyboard.press('Meta+KeyV');
  await page.waitForFunction(() => {
    const text = document.querySelector('[role=textbox][aria-label=Note]')?.textContent ?? '';
    return text.includes('# Welcome to Notes') && text.includes('## Getting started');
  });
  if (!(await editorText(page)).includes('Bread')) fail('The paste replaced the note instead of adding to it');

  // Export the note as Markdown: the save panel is drawn with the suggested name, the folder and
  // its buttons; a click on Export writes the file.
  await runCommand(page, editor, 'export markdown', 'Export Markdown');
  const panel = page.getByRole('dialog', { name: 'Export Markdown', exact: true });
  await panel.waitFor({ state: 'visible' });
  const name = panel.getByRole('textbox', { name: 'Save As', exact: true });
  await page.waitForFunction(() => document.querySelector('[role=dialog] [role=textbox][aria-label="Save As"]')?.textContent === 'Groceries.md');
  // The person renames the file: the extension off, then a new name's end.
  for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace');
  await page.keyboard.type(' list.md');
  await page.waitForFunction(() => document.querySelector('[role=dialog] [role=textbox][aria-label="Save As"]')?.textContent === 'Groceries list.md');
  await name.waitFor({ state: 'visible' });
  // The folder it goes to: the home, by its name.
  await panel.getByText(basename(home), { exact: true }).waitFor({ state: 'visible' });
  const screenshot = join(outputFolder, 'palette-save-panel.png');
  await page.screenshot({ path: screenshot });
  console.log(`Screenshot: ${screenshot}`);
  await panel.getByRole('button', { name: 'Export', exact: true }).click();
  await panel.waitFor({ state: 'detached' });
  await page.getByText('Exported Markdown', { exact: true }).waitFor({ state: 'visible' });

  const file = join(home, 'Groceries list.md');
  if (!existsSync(file)) fail(`The export is not at ${file}`);
  const written = readFileSync(file, 'utf8');
  if (!written.startsWith('# Groceries') || !written.includes('Welcome to Notes')) {
    fail(`The exported file does not hold the note: ${written}`);
  }
});
console.log('palette commands test passed');
