// The settings window's controls drawn as controls, in the light look: a switch draws its track
// in the accent colour with the knob at the end it is turned to, and the knob moves (the track
// turns grey) when a person clicks it; a push button whose label is a view of its own draws its
// bezel around the label, and so does a pop-up button around its value. Takes a screenshot of the
// General pane.
//
//   node settings-controls-test.mjs <ondrel executable> <output folder>
//
// Every wait is for an event or a page state, with generous limits: the machine may be busy.
import { join } from 'node:path';
import { arguments_, fail, finishSetup, notesReady, withOndrel } from './support.mjs';

const { ondrel, outputFolder } = arguments_('settings-controls-test.mjs');

// What the screen shows inside `box`: how many pixels are the accent blue, how many are a mid
// grey, how wide the accent reaches (its leftmost to its rightmost pixel), and the darkest
// channel in its four leftmost columns (an edge drawn there, left of any label).
async function paint(page, box) {
  const png = (await page.screenshot({ clip: box })).toString('base64');
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = Object.assign(document.createElement('canvas'), { width: image.naturalWidth, height: image.naturalHeight });
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data: px } = context.getImageData(0, 0, canvas.width, canvas.height);
    let accent = 0, grey = 0, left = Infinity, right = -1;
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < canvas.width; x++) {
        const i = (y * canvas.width + x) * 4;
        const [r, g, b] = [px[i], px[i + 1], px[i + 2]];
        const isAccent = b > 200 && r < 60 && g > 90 && g < 150;
        if (isAccent) { accent++; left = Math.min(left, x); right = Math.max(right, x); }
        if (Math.abs(r - g) < 8 && Math.abs(g - b) < 8 && r > 190 && r < 235) grey++;
      }
    }
    let darkest = 255;
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < Math.min(4, canvas.width); x++) {
        const i = (y * canvas.width + x) * 4;
        darkest = Math.min(darkest, px[i], px[i + 1], px[i + 2]);
      }
    }
    return { accent, grey, wide: right - left + 1, edge: darkest };
  }, png);
}

await withOndrel({ ondrel, outputFolder }, async ({ page }) => {
  await finishSetup(page);
  const { statusItem } = await notesReady(page);
  await statusItem.click();
  await page.getByRole('menu', { name: 'Ondrel' }).getByRole('menuitem', { name: 'Settings' }).click();
  const window = page.getByRole('group', { name: 'Ondrel Settings', exact: true });
  await window.waitFor({ state: 'visible' });
  await window.getByText('Launch Ondrel at login').waitFor({ state: 'visible' });

  // "Launch Ondrel at login" is on in a fresh home: its switch is the accent track, not a glyph.
  const toggle = window.getByRole('checkbox').first();
  await page.waitForFunction((el) => el.getAttribute('aria-checked') === 'true', await toggle.elementHandle());
  const box = await toggle.boundingBox();
  await page.screenshot({ path: join(outputFolder, 'settings-controls-general.png') });
  const on = await paint(page, box);
  if (on.wide < 30 || on.accent < 300) fail(`The switch that is on draws no accent track: ${JSON.stringify({ on, box })}`);

  // Clicked, it turns off: the track goes grey and no accent is left.
  await page.mouse.click(box.x + box.width - 12, box.y + box.height / 2);
  await page.waitForFunction((el) => el.getAttribute('aria-checked') === 'false', await toggle.elementHandle());
  const off = await paint(page, box);
  if (off.accent > 10 || off.grey < 200) fail(`The switch that is off does not draw a grey track: ${JSON.stringify(off)}`);

  // "Refresh Notes Access": the bezel's edge is drawn left of its label, over the white pane.
  const refresh = await window.getByRole('button', { name: 'Refresh Notes Access', exact: true }).boundingBox();
  const button = await paint(page, refresh);
  if (button.edge > 240) fail(`The button draws no bezel around its label: ${JSON.stringify({ button, refresh })}`);

  // The language pop-up button likewise (its label "Language" beside it): just right of the
  // chosen language its bezel's top and bottom edges cross a column where the white pane showed
  // through.
  const picker = window.getByRole('combobox', { name: 'Language', exact: true });
  const frame = await picker.boundingBox();
  const textRight = await picker.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el.querySelector('.c .popup').firstChild);
    return range.getBoundingClientRect().right;
  });
  const popup = await paint(page, { x: textRight + 2, y: frame.y, width: 2, height: frame.height });
  if (popup.edge > 250) fail(`The pop-up button draws no bezel: ${JSON.stringify({ popup, frame, textRight })}`);
});
console.log('settings controls test passed');
