// What the page draws is what a person expects: the status menu closes with Escape, the composer
// shows its placeholder and then the typed text, the question is drawn in its bubble, and inline
// math stands in its sentence, before the full stop that follows it.
//
//   node screen-fidelity-test.mjs <ondrel executable> <output folder>
import { join } from 'node:path';
import {
  arguments_, fail, finishSetup, loopbackModelPreferences, notesReady, startLoopbackModel,
  withOndrel,
} from './support.mjs';

const { ondrel, outputFolder } = arguments_('screen-fidelity-test.mjs');
const model = await startLoopbackModel(() => 'Energy is $E = mc^2$. That is all.');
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

    await editor.click();
    await page.keyboard.press('Alt+Meta+KeyJ');
    const assistant = page.getByRole('group', { name: 'Assistant', exact: true });
    await assistant.waitFor({ state: 'visible' });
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
    await page.screenshot({ path: join(outputFolder, 'screen-fidelity.png') });
  });
} finally {
  model.close();
}
console.log('screen fidelity test passed');
