// The permissions as a new user grants them on the screen page, Ondrel not yet allowed to use
// Accessibility: in the first-run setup, "Grant Access" for Accessibility opens System Settings
// with the guide's banner, whose strip the person drags into the Accessibility list; Ondrel
// appears there switched on and the setup shows it granted. Then the Notes library's access is
// given again from Settings ("Refresh Notes Access"): the folder picker opens in the Notes folder,
// the person browses from their home back down to it and answers with "Allow Access", and the
// grant is saved. Takes a screenshot of the drag, of the grant and of the picker.
//
//   node permission-grants-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { existsSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { arguments_, fail, notesReady, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('permission-grants-test.mjs');

const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

// Waits for the file to hold the text (the preferences are written as they change).
async function fileHolds(path, text) {
  for (let tries = 0; tries < 1200; tries++) {
    if (existsSync(path) && readFileSync(path, 'utf8').includes(text)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  fail(`${path} never held ${text}`);
}

await withOndrel({ ondrel, outputFolder, args: ['--accessibility-not-granted'] }, async ({ page, home }) => {
  const setup = page.getByRole('group', { name: 'Ondrel Setup', exact: true });
  await setup.waitFor({ state: 'visible' });
  await setup.getByRole('button', { name: 'Continue', exact: true }).click();
  await setup.getByText('Set up Ondrel for Apple Notes').waitFor({ state: 'visible' });

  // Accessibility: System Settings comes up at the list, with the guide's banner over it.
  await setup.getByRole('button', { name: 'Grant Access', exact: true }).click();
  const settings = page.getByRole('group', { name: 'System Settings – Privacy & Security', exact: true });
  await settings.waitFor({ state: 'visible' });
  const list = settings.getByRole('list', { name: 'Accessibility', exact: true });
  await list.waitFor({ state: 'visible' });
  await page.getByText('Drag “Ondrel” into the list above to grant access', { exact: true }).waitFor({ state: 'visible' });
  const strip = page.getByRole('button', { name: 'Ondrel application', exact: true });
  await strip.waitFor({ state: 'visible' });
  if (await settings.getByRole('checkbox', { name: 'Ondrel', exact: true }).count() !== 0) fail('Ondrel is listed before it was dragged there');

  // The drag: press on the strip, move up into the list, the icon riding with the pointer.
  const from = centre(await strip.boundingBox());
  const to = centre(await list.boundingBox());
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) {
    await page.mouse.move(from.x + (to.x - from.x) * i / 12, from.y + (to.y - from.y) * i / 12);
  }
  await page.waitForFunction(({ x, y }) => {
    const icon = document.querySelector('[data-id=drag]')?.getBoundingClientRect();
    return icon && Math.abs(icon.x + icon.width / 2 - x) < 2 && Math.abs(icon.y + icon.height / 2 - y) < 2;
  }, to);
  const dragShot = join(outputFolder, 'permission-drag.png');
  await page.screenshot({ path: dragShot });
  console.log(`Screenshot: ${dragShot}`);
  await page.mouse.up();

  // Ondrel is in the list, switched on; the banner goes and the setup shows it granted.
  const toggle = settings.getByRole('checkbox', { name: 'Ondrel', exact: true });
  await toggle.waitFor({ state: 'visible' });
  if (await toggle.getAttribute('aria-checked') !== 'true') fail('Ondrel is listed but switched off');
  await page.locator('[data-id=drag]').waitFor({ state: 'detached' });
  await strip.waitFor({ state: 'detached' });
  await setup.getByRole('button', { name: 'Grant Access', exact: true }).waitFor({ state: 'detached' });
  const grantedShot = join(outputFolder, 'permission-granted.png');
  await page.screenshot({ path: grantedShot });
  console.log(`Screenshot: ${grantedShot}`);
  await setup.getByRole('button', { name: 'Continue', exact: true }).click();
  await setup.getByRole('button', { name: /^(Set Up Later|Start Using Ondrel)$/ }).click();
  await setup.waitFor({ state: 'hidden' });

  // The Notes library from Settings: the picker opens in the Notes folder; the person goes home
  // and back down to it.
  const { statusItem } = await notesReady(page);
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const window = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await window.getByRole('button', { name: 'Refresh Notes Access', exact: true }).click({ force: true });
  const picker = page.getByRole('dialog', { name: 'Grant Apple Notes Database Access', exact: true });
  await picker.waitFor({ state: 'visible' });
  await picker.getByRole('listbox', { name: 'group.com.apple.notes', exact: true }).waitFor({ state: 'visible' });
  await picker.getByRole('option', { name: 'NoteStore.sqlite', exact: true }).waitFor({ state: 'visible' });
  await picker.getByRole('button', { name: basename(home), exact: true }).click();
  await picker.getByRole('listbox', { name: basename(home), exact: true }).waitFor({ state: 'visible' });
  await picker.getByRole('option', { name: 'Library', exact: true }).dblclick();
  await picker.getByRole('listbox', { name: 'Library', exact: true }).waitFor({ state: 'visible' });
  await picker.getByRole('option', { name: 'Group Containers', exact: true }).dblclick();
  await picker.getByRole('option', { name: 'group.com.apple.notes', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('[role=option][aria-label="group.com.apple.notes"]')?.getAttribute('aria-selected') === 'true');
  const pickerShot = join(outputFolder, 'open-panel.png');
  await page.screenshot({ path: pickerShot });
  console.log(`Screenshot: ${pickerShot}`);
  await picker.getByRole('button', { name: 'Allow Access', exact: true }).click();
  await picker.waitFor({ state: 'detached' });
  await fileHolds(join(home, 'Library', 'Preferences', 'com.ondrel.Ondrel.json'), 'notesDatabaseAccessBookmark');
});
console.log('permission grants test passed');
