// The browser interface end to end: Chromium against velmora-service and simulated ZR,
// ZEPA_AB_I, SIGO_TA and PST. One scenario per behaviour; controls are found by their accessible
// names, as a user finds them. Screenshots of each screen go to the artefacts folder.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, readWithCli, settings, startStack } from './harness.mjs';

const shots = join(settings().out, 'screenshots');
mkdirSync(shots, { recursive: true });

let stack;
let browser;

before(async () => {
  stack = await startStack({ devices: ['ZR', 'ZEPA_AB_I', 'SIGO_TA', 'PST'] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await stack?.stop();
});

// A scenario in a fresh browser profile. It fails on any Content-Security-Policy violation and
// always ends its session: an account holds at most five live tokens.
function scenario(name, options, body) {
  if (typeof options === 'function') [options, body] = [{}, options];
  it(name, async () => {
    const { locale = 'en-US', width = 1280, height = 800, host } = options;
    const url = host ? `http://${host}:${stack.uiPort}/` : stack.url;
    const context = await browser.newContext({ locale, viewport: { width, height }, acceptDownloads: true });
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    const violations = [];
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
    });
    try {
      await page.goto(url);
      await body(page);
      assert.deepEqual(violations, []);
    } finally {
      await page.evaluate(async (api) => {
        const token = sessionStorage.getItem('velmora.token');
        if (token) await fetch(`${api}logout/`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
      }, `http://localhost:${stack.apiPort}/`).catch(() => undefined);
      await context.close();
    }
  });
}

async function login(page, { keyboard = false } = {}) {
  if (keyboard) {
    await page.getByLabel('User name', { exact: true }).focus();
    await page.keyboard.type(stack.user);
    await page.keyboard.press('Tab');
    await page.keyboard.type(stack.password);
    await page.keyboard.press('Enter');
  } else {
    await page.getByLabel('User name', { exact: true }).fill(stack.user);
    await page.getByLabel('Password', { exact: true }).fill(stack.password);
    await page.getByRole('button', { name: 'Log in' }).click();
  }
  await page.getByRole('button', { name: 'Log out' }).waitFor();
}

// Device and port chosen in the native selects; waits for the device's form.
async function choose(page, device) {
  await page.getByLabel('Device', { exact: true }).selectOption(device);
  await page.getByLabel('COM port', { exact: true }).selectOption(stack.links[device]);
  await page.getByRole('form', { name: device.toUpperCase() }).waitFor();
  await page.getByRole('status').filter({ hasText: 'Please wait' }).waitFor({ state: 'detached' });
}

async function notice(page, text) {
  await page.getByText(text).waitFor();
}

// The text of the "Source" line, and a field's "Changed from" description (or null).
const source = (page) => page.getByRole('region', { name: 'Source' });
async function changedFrom(page, control) {
  const ids = ((await control.getAttribute('aria-describedby')) ?? '').split(' ').filter((id) => id.endsWith('-changed'));
  return ids.length ? page.locator(`#${ids[0]}`).textContent() : null;
}

// A start-up delay other than `value`.
const other = (value) => (value === '17' ? '18' : '17');

// The first description of a control: its problem, where it has one.
const describedBy = async (control) => (await control.getAttribute('aria-describedby')).split(' ')[0];

const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });

describe('the browser interface', () => {
  scenario('logs in by keyboard, reads the time relay, writes a changed value after the confirmation', async (page) => {
    await shot(page, '01-login');
    await login(page, { keyboard: true });
    await choose(page, 'zr');
    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    await shot(page, '02-form-zr');

    await page.getByLabel('Diagnostic delay at start-up', { exact: true }).fill('17');
    await page.getByRole('button', { name: 'Write to device' }).click();
    const dialog = page.getByRole('dialog', { name: 'Write these values to the device?' });
    const row = dialog.getByRole('row', { name: /Diagnostic delay at start-up/ });
    await row.waitFor();
    assert.deepEqual(await row.getByRole('cell').allTextContents(), ['2', '17 s']);
    await shot(page, '03-write-dialog');
    // The dialog is used by keyboard: the focus starts on Cancel, Tab reaches the confirmation.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Write to device');
    await page.keyboard.press('Enter');
    await notice(page, 'The parameters were written to the device.');
    assert.equal(await page.getByLabel('Diagnostic delay at start-up', { exact: true }).inputValue(), '17');

    const file = await readWithCli(stack, 'ZR', join(stack.work, 'zr-after-write.xml'));
    assert.match(file, /<DiagnosticDelay startup="17"\/>/);
  });

  scenario('marks a value outside its bounds at its field and sends nothing', async (page) => {
    await login(page);
    await choose(page, 'zr');
    const writes = [];
    page.on('request', (r) => r.url().includes('/write/') && writes.push(r.url()));
    const field = page.getByLabel('Diagnostic delay at start-up', { exact: true });
    await field.fill('999');
    await page.getByRole('button', { name: 'Write to device' }).click();
    await notice(page, 'Some values are not valid.');
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    const message = page.locator(`#${await describedBy(field)}`);
    assert.equal(await message.textContent(), 'The value must be at most 250.');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(writes, []);
    await shot(page, '04-invalid-field');
  });

  scenario('shows the fields of a list the service refuses at those fields', async (page) => {
    await login(page);
    await choose(page, 'sigo_ta');
    // The page never sends a field the device lacks; this list is changed on its way, so
    // that the real service refuses it field by field.
    await page.route('**/write/**', async (route) => {
      const fields = JSON.parse(route.request().postData());
      fields.find((f) => f.attribute_name === 'tag').telegram_identifier = 'NoSuchTelegram';
      await route.continue({ postData: JSON.stringify(fields) });
    });
    await page.getByLabel('Tag', { exact: true }).fill('PUMP1');
    await page.getByRole('button', { name: 'Write to device' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Write to device' }).click();
    await notice(page, 'The service refused some values.');
    const tag = page.getByLabel('Tag', { exact: true });
    assert.equal(await tag.getAttribute('aria-invalid'), 'true');
    assert.equal(await page.locator(`#${await describedBy(tag)}`).textContent(), 'corrupted data detected');
  });

  scenario('saves the configuration as a download and loads the saved file', async (page) => {
    await login(page);
    await choose(page, 'sigo_ta');
    await page.getByLabel('Tag', { exact: true }).fill('PUMP7');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save file' }).click()]);
    assert.match(download.suggestedFilename(), /^sigo_ta-\d\d_\d\d_\d{4}-\d\d_\d\d_\d\d-config\.xml$/);
    const saved = join(stack.work, download.suggestedFilename());
    await download.saveAs(saved);

    await page.getByRole('button', { name: 'Default values' }).click();
    await page.getByRole('dialog', { name: 'Discard 1 change?' }).getByRole('button', { name: 'Discard changes' }).click();
    await notice(page, 'The default values of the device are shown.');
    assert.equal(await page.getByLabel('Tag', { exact: true }).inputValue(), '');

    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Load file' }).click()]);
    await chooser.setFiles(saved);
    await notice(page, `The file ${download.suggestedFilename()} was loaded.`);
    assert.equal(await page.getByLabel('Tag', { exact: true }).inputValue(), 'PUMP7');

    // Before a loaded file is written, the dialog compares it with what the device holds.
    const reads = [];
    page.on('request', (r) => r.url().includes('/read/') && reads.push(r.url()));
    await page.getByRole('button', { name: 'Write to device' }).click();
    const dialog = page.getByRole('dialog', { name: 'Write these values to the device?' });
    await dialog.getByRole('columnheader', { name: 'In the device' }).waitFor();
    const row = dialog.getByRole('row', { name: /^Tag/ });
    assert.equal((await row.getByRole('cell').allTextContents())[1], 'PUMP7');
    assert.equal(reads.length, 1);
    await shot(page, '03b-write-file-dialog');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  scenario('hides a temperature input\'s threshold while the input is off, and shows it again', async (page) => {
    await login(page);
    await choose(page, 'zepa_ab_i');
    const sensor2 = page.getByRole('region', { name: 'Temperature sensor 2' });
    const threshold2 = sensor2.getByLabel('Temperature threshold', { exact: true });
    await sensor2.getByLabel('Sensor input active', { exact: true }).uncheck();
    await threshold2.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('region', { name: 'Temperature sensor 1' }).getByLabel('Temperature threshold', { exact: true }).count(), 1);
    await shot(page, '05-rule-hides');
    await sensor2.getByLabel('Sensor input active', { exact: true }).check();
    await threshold2.waitFor();
  });

  scenario('measures once a second with a live chart, and resets a counter after asking', async (page) => {
    await login(page);
    await choose(page, 'zepa_ab_i');
    const polls = () => page.waitForResponse((r) => r.url().includes('/measurements/') && r.status() === 200);
    const first = polls();
    await page.getByRole('button', { name: 'Start measuring' }).click();
    await first;
    await polls();
    await polls();
    const panel = page.getByRole('region', { name: 'Measurements' });
    // One chart per unit: the loop current, the primary variable, the temperatures, the counters.
    const charts = panel.getByRole('img', { name: 'Live chart of the measured values' }).locator('canvas');
    await charts.nth(3).waitFor();
    assert.equal(await charts.count(), 4);
    await panel.locator('dt').getByText('Operating time', { exact: true }).waitFor();
    await shot(page, '06-measurements');

    await panel.getByRole('button', { name: 'Reset: Operating time' }).click();
    const dialog = page.getByRole('dialog', { name: 'Reset this value in the device?' });
    await dialog.getByRole('button', { name: 'Reset' }).click();
    await notice(page, 'The value was reset in the device.');
    await page.getByRole('button', { name: 'Stop measuring' }).click();
    await page.getByRole('button', { name: 'Start measuring' }).waitFor();
  });

  scenario('opens the help of a field beside the form, with its picture', async (page) => {
    await login(page);
    await choose(page, 'zr');
    await page.getByRole('button', { name: 'Help: Operating mode' }).click();
    const panel = page.getByRole('complementary', { name: 'Help: Operating mode' });
    const picture = panel.getByRole('img');
    await picture.waitFor();
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await picture.elementHandle());
    await shot(page, '07-help');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  });

  scenario('returns to the log-in when the session ends, keeping the values of the form', async (page) => {
    await login(page);
    await choose(page, 'zr');
    // Another port than the one the page would start on.
    await page.getByLabel('COM port', { exact: true }).selectOption(stack.links.sigo_ta);
    await page.getByLabel('Diagnostic delay at start-up', { exact: true }).fill('33');
    // The token ends elsewhere (another tab logs out).
    await page.evaluate(async (api) => {
      const token = sessionStorage.getItem('velmora.token');
      await fetch(`${api}logout/`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    }, `http://localhost:${stack.apiPort}/`);
    await page.getByRole('button', { name: 'Write to device' }).click();
    await notice(page, 'Your session has expired. Please log in again.');
    await login(page);
    const delay = page.getByLabel('Diagnostic delay at start-up', { exact: true });
    assert.equal(await delay.inputValue(), '33');
    assert.equal(await changedFrom(page, delay), 'Changed from 2 s');
    assert.equal(await page.getByLabel('COM port', { exact: true }).inputValue(), stack.links.sigo_ta);
  });

  scenario('speaks German to a German browser, and logs out', { locale: 'de-DE' }, async (page) => {
    await page.getByLabel('Benutzername', { exact: true }).fill(stack.user);
    await page.getByLabel('Passwort', { exact: true }).fill(stack.password);
    await page.getByRole('button', { name: 'Anmelden' }).click();
    await page.getByRole('button', { name: 'Vom Gerät lesen' }).waitFor();
    await page.getByLabel('Gerät', { exact: true }).selectOption('zr');
    await page.getByLabel('COM-Port', { exact: true }).selectOption(stack.links.zr);
    await page.getByRole('region', { name: 'Betriebsart' }).waitFor();
    await shot(page, '08-german');
    await page.getByRole('button', { name: 'Abmelden' }).click();
    await page.getByRole('button', { name: 'Anmelden' }).waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('velmora.token')), null);
  });

  scenario('says where the values came from, marks a changed field and reverts it', async (page) => {
    await login(page);
    await choose(page, 'zr');
    await source(page).getByText('Default values', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    const line = await source(page).textContent();
    assert.match(line, new RegExp(`^Source:Read from ZR on ${stack.links.zr.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} at \\d\\d:\\d\\d$`));

    // The relay holds what earlier scenarios wrote.
    const delay = page.getByLabel('Diagnostic delay at start-up', { exact: true });
    const held = await delay.inputValue();
    await delay.fill(other(held));
    await source(page).getByText('1 change', { exact: true }).waitFor();
    assert.equal(await changedFrom(page, delay), `Changed from ${held} s`);
    await shot(page, '10-changed-field');
    await page.getByRole('button', { name: 'Revert Diagnostic delay at start-up' }).click();
    assert.equal(await delay.inputValue(), held);
    assert.equal(await changedFrom(page, delay), null);

    await delay.fill(other(held));
    const edge = page.getByLabel('Edge detection at cold start', { exact: true });
    const edgeBefore = await edge.isChecked();
    await edge.setChecked(!edgeBefore);
    await source(page).getByText('2 changes', { exact: true }).waitFor();
    await source(page).getByRole('button', { name: 'Revert all changes' }).click();
    assert.equal(await delay.inputValue(), held);
    assert.equal(await edge.isChecked(), edgeBefore);
    assert.equal(await source(page).getByText(/change/).count(), 0);

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save file' }).click()]);
    const saved = join(stack.work, download.suggestedFilename());
    await download.saveAs(saved);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Load file' }).click()]);
    await chooser.setFiles(saved);
    await source(page).getByText(`File ${download.suggestedFilename()}`, { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Default values' }).click();
    await source(page).getByText('Default values', { exact: true }).waitFor();
  });

  scenario('asks before a device switch throws changes away, also by the arrow keys, and keeps them over a reload', async (page) => {
    await login(page);
    await choose(page, 'zr');
    const delay = page.getByLabel('Diagnostic delay at start-up', { exact: true });
    await delay.click();
    await delay.fill('17');
    const device = page.getByLabel('Device', { exact: true });
    await device.focus();
    await page.keyboard.press('ArrowDown');
    const dialog = page.getByRole('dialog', { name: 'Discard 1 change?' });
    await dialog.waitFor();
    await shot(page, '11-discard-dialog');
    await dialog.getByRole('button', { name: 'Keep editing' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await device.inputValue(), 'zr');
    assert.equal(await delay.inputValue(), '17');

    await device.selectOption('pst');
    await dialog.getByRole('button', { name: 'Discard changes' }).click();
    await page.getByRole('form', { name: 'PST' }).waitFor();
    await page.getByLabel('COM port', { exact: true }).selectOption(stack.links.zr);

    // Reloading asks through the browser's own prompt; after it, the change is still there.
    const volume = page.getByRole('spinbutton', { name: 'Volume' });
    await volume.click();
    await volume.fill('3');
    await source(page).getByText('1 change', { exact: true }).waitFor();
    const asked = new Promise((resolve) => page.once('dialog', (d) => {
      resolve(d.type());
      void d.accept();
    }));
    await page.reload();
    assert.equal(await asked, 'beforeunload');
    await page.getByRole('form', { name: 'PST' }).waitFor();
    assert.equal(await volume.inputValue(), '3');
    assert.equal(await changedFrom(page, volume), 'Changed from 0');
    assert.equal(await page.getByLabel('COM port', { exact: true }).inputValue(), stack.links.zr);
  });

  scenario('never lets a late answer overwrite what the user typed', async (page) => {
    await login(page);
    await choose(page, 'zr');
    let answer;
    const typed = new Promise((resolve) => (answer = resolve));
    await page.route('**/api/tools/100/devices/zr/', async (route) => {
      await typed;
      await route.continue();
    });
    await page.getByRole('button', { name: 'Default values' }).click();
    const delay = page.getByLabel('Diagnostic delay at start-up', { exact: true });
    await delay.fill('44');
    answer();
    const dialog = page.getByRole('dialog', { name: 'Discard 1 change?' });
    await dialog.getByRole('button', { name: 'Keep editing' }).click();
    assert.equal(await delay.inputValue(), '44');
  });

  scenario('works when opened at 127.0.0.1', { host: '127.0.0.1' }, async (page) => {
    await login(page);
    await choose(page, 'zr');
    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    await shot(page, '12-loopback-address');
  });

  scenario('writes only the changes of a read with the values read, and asks when the device changed meanwhile', async (page) => {
    await login(page);
    await choose(page, 'zr');
    // The service's answers as a service that counts the device's changes gives them: the read
    // carries the counter; the first write is refused as stale, the second taken.
    const origin = new URL(stack.url).origin;
    const cors = { 'access-control-allow-origin': origin, 'access-control-expose-headers': 'Content-Disposition, X-Config-Change-Count' };
    let readBody;
    await page.route('**/read/**', async (route) => {
      const response = await route.fetch();
      readBody = await response.json();
      await route.fulfill({ response, headers: { ...response.headers(), ...cors, 'x-config-change-count': '5' } });
    });
    const posted = [];
    let held;
    await page.route('**/write/**', async (route) => {
      const body = JSON.parse(route.request().postData());
      posted.push(body);
      if (posted.length === 1) {
        const startup = body.find((f) => f.attribute_name === 'startup');
        await route.fulfill({
          status: 409, contentType: 'application/json', headers: cors,
          body: JSON.stringify({
            status_code: 409, message: 'The device has changed since it was read',
            conflicts: [{ telegram_identifier: startup.telegram_identifier, attribute_name: 'startup', expected_value: held, device_value: 5 }],
          }),
        });
        return;
      }
      const after = readBody.map((f) => (f.attribute_name === 'startup' ? { ...f, value: Number(other(String(held))) } : f));
      await route.fulfill({ status: 200, contentType: 'application/json', headers: { ...cors, 'x-config-change-count': '6' }, body: JSON.stringify(after) });
    });

    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    const delay = page.getByLabel('Diagnostic delay at start-up', { exact: true });
    held = Number(await delay.inputValue());
    const mine = Number(other(String(held)));
    await delay.fill(String(mine));
    await page.getByRole('button', { name: 'Write to device' }).click();
    const confirm = page.getByRole('dialog', { name: 'Write these values to the device?' });
    await confirm.getByRole('row', { name: /Diagnostic delay at start-up/ }).waitFor();
    await confirm.getByRole('button', { name: 'Write to device' }).click();

    const conflict = page.getByRole('dialog', { name: 'The device has changed since it was read' });
    const row = conflict.getByRole('row', { name: /Diagnostic delay at start-up/ });
    await row.waitFor();
    assert.deepEqual(await row.getByRole('cell').allTextContents(), [`${held} s`, '5 s']);
    await shot(page, '13-conflict-dialog');
    await conflict.getByRole('button', { name: 'Write my changes' }).click();
    await notice(page, 'The parameters were written to the device.');

    // Only the changed field and the hidden ones are posted, each with the value it was read
    // with; the second write expects what the device holds now.
    const [first, second] = posted;
    assert.ok(first.length < readBody.length, `${first.length} of ${readBody.length} fields posted`);
    assert.deepEqual(first.filter((f) => !f.hidden).map((f) => [f.attribute_name, f.value, f.expected_value]), [['startup', mine, held]]);
    assert.deepEqual(second.filter((f) => !f.hidden).map((f) => [f.attribute_name, f.value, f.expected_value]), [['startup', mine, 5]]);
    assert.match(await source(page).textContent(), /^Source:Written to ZR on /);
  });

  scenario('says which device is on a port, offers to switch to it, and names each port\'s device after a scan', async (page) => {
    await login(page);
    // The page starts on a port where a device answers.
    const port = page.getByLabel('COM port', { exact: true });
    await page.getByRole('status').filter({ hasText: 'Please wait' }).waitFor({ state: 'detached' });
    assert.ok(Object.values(stack.links).includes(await port.inputValue()));

    await page.getByLabel('Device', { exact: true }).selectOption('zr');
    await page.getByRole('form', { name: 'ZR' }).waitFor();
    await port.selectOption(stack.links.sigo_ta);
    const choices = page.getByRole('region', { name: 'Device and port' });
    await choices.getByText(/^SIGO_TA, tag \S+$/).waitFor();
    const alert = page.getByRole('alert').filter({ hasText: 'This port holds SIGO_TA' });
    await alert.waitFor();
    await shot(page, '14-port-holds');
    await alert.getByRole('button', { name: 'Switch to SIGO_TA' }).click();
    await page.getByRole('form', { name: 'SIGO_TA' }).waitFor();
    assert.equal(await page.getByLabel('Device', { exact: true }).inputValue(), 'sigo_ta');
    await alert.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Scan ports' }).click();
    await page.getByRole('status').filter({ hasText: 'Identifying the devices' }).waitFor({ state: 'detached' });
    for (const [device, link] of Object.entries(stack.links)) {
      const option = await port.locator(`option[value="${link}"]`).textContent();
      assert.match(option, new RegExp(` – ${device.toUpperCase()}(, tag .*)?$`), option);
    }
  });

  scenario('shows a device text as the device stores it while typing, and keeps the notice in the language switched to', async (page) => {
    await login(page);
    await choose(page, 'sigo_ta');
    const tag = page.getByLabel('Tag', { exact: true });
    await tag.click();
    await page.keyboard.type('pump<7');
    assert.equal(await tag.inputValue(), 'PUMP<7');
    assert.equal(await page.locator(`#${await describedBy(tag)}`).textContent(), 'Not allowed in a device text: <');
    await tag.fill('pump7');
    assert.equal(await tag.inputValue(), 'PUMP7');

    await page.getByRole('button', { name: 'Revert all changes' }).click();
    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    await page.getByLabel('Language', { exact: true }).selectOption('de');
    await notice(page, 'Die Parameter wurden aus dem Gerät gelesen.');
  });

  scenario('says why a sixth log-in is refused and what to do', async (page) => {
    const api = `http://localhost:${stack.apiPort}/`;
    const basic = Buffer.from(`${stack.user}:${stack.password}`).toString('base64');
    const tokens = [];
    try {
      for (let i = 0; i < 5; i++) {
        const res = await fetch(`${api}login/`, { method: 'POST', headers: { Authorization: `Basic ${basic}` } });
        if (res.status === 200) tokens.push((await res.json()).token);
      }
      await page.getByLabel('User name', { exact: true }).fill(stack.user);
      await page.getByLabel('Password', { exact: true }).fill(stack.password);
      await page.getByRole('button', { name: 'Log in' }).click();
      await page.getByText(/^This account is logged in five times already/).waitFor();
      await shot(page, '15-login-limit');
    } finally {
      for (const token of tokens) await fetch(`${api}logout/`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    }
  });

  scenario('never overwrites what another tab wrote since its read, unless the user says so', async (page) => {
    // Tab A and tab B read the relay; A writes the start-up delay, then B, still on its read.
    const other = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
    const pageA = await other.newPage();
    try {
      await pageA.goto(stack.url);
      for (const p of [pageA, page]) {
        await login(p);
        await choose(p, 'zr');
        await p.getByRole('button', { name: 'Read from device' }).click();
        await notice(p, 'The parameters were read from the device.');
      }
      const delayA = pageA.getByLabel('Diagnostic delay at start-up', { exact: true });
      const held = await delayA.inputValue();
      const mineA = held === '40' ? '41' : '40';
      const mineB = held === '60' ? '61' : '60';
      await delayA.fill(mineA);
      await pageA.getByRole('button', { name: 'Write to device' }).click();
      await pageA.getByRole('dialog', { name: 'Write these values to the device?' }).getByRole('button', { name: 'Write to device' }).click();
      await notice(pageA, 'The parameters were written to the device.');

      // B changes only another value: A's delay stays in the device.
      const edge = page.getByLabel('Edge detection at cold start', { exact: true });
      await edge.setChecked(!(await edge.isChecked()));
      await page.getByRole('button', { name: 'Write to device' }).click();
      const confirm = page.getByRole('dialog', { name: 'Write these values to the device?' });
      await confirm.getByRole('row', { name: /Edge detection at cold start/ }).waitFor();
      assert.equal(await confirm.getByRole('row', { name: /Diagnostic delay at start-up/ }).count(), 0);
      await confirm.getByRole('button', { name: 'Write to device' }).click();
      await notice(page, 'The parameters were written to the device.');
      let file = await readWithCli(stack, 'ZR', join(stack.work, 'zr-two-tabs-1.xml'));
      assert.match(file, new RegExp(`<DiagnosticDelay startup="${mineA}"/>`));

      // B changes the delay A wrote, from an older read: the conflict dialog, and nothing written.
      await delayA.fill(mineB === '60' ? '62' : '63');  // neither B's read nor B's value
      await pageA.getByRole('button', { name: 'Write to device' }).click();
      await pageA.getByRole('dialog', { name: 'Write these values to the device?' }).getByRole('button', { name: 'Write to device' }).click();
      await notice(pageA, 'The parameters were written to the device.');
      const nowA = await delayA.inputValue();
      const delayB = page.getByLabel('Diagnostic delay at start-up', { exact: true });
      const readB = await delayB.inputValue();
      await delayB.fill(mineB);
      await page.getByRole('button', { name: 'Write to device' }).click();
      await page.getByRole('dialog', { name: 'Write these values to the device?' }).getByRole('button', { name: 'Write to device' }).click();
      const conflict = page.getByRole('dialog', { name: 'The device has changed since it was read' });
      const row = conflict.getByRole('row', { name: /Diagnostic delay at start-up/ });
      await row.waitFor();
      assert.deepEqual(await row.getByRole('cell').allTextContents(), [`${readB} s`, `${nowA} s`]);
      await shot(page, '17-conflict-two-tabs');
      file = await readWithCli(stack, 'ZR', join(stack.work, 'zr-two-tabs-2.xml'));
      assert.match(file, new RegExp(`<DiagnosticDelay startup="${nowA}"/>`));

      // "Write my changes": B's value goes in over A's.
      await conflict.getByRole('button', { name: 'Write my changes' }).click();
      await notice(page, 'The parameters were written to the device.');
      file = await readWithCli(stack, 'ZR', join(stack.work, 'zr-two-tabs-3.xml'));
      assert.match(file, new RegExp(`<DiagnosticDelay startup="${mineB}"/>`));
    } finally {
      await pageA.evaluate(async (api) => {
        const token = sessionStorage.getItem('velmora.token');
        if (token) await fetch(`${api}logout/`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
      }, `http://localhost:${stack.apiPort}/`).catch(() => undefined);
      await other.close();
    }
  });

  scenario('writes the buzzer\'s times that continuous operation leaves unused as 0', async (page) => {
    await login(page);
    await choose(page, 'pst');
    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    const mode = page.getByRole('combobox', { name: 'Operating mode' });
    const write = async () => {
      await page.getByRole('button', { name: 'Write to device' }).click();
      await page.getByRole('dialog', { name: 'Write these values to the device?' }).getByRole('button', { name: 'Write to device' }).click();
      await notice(page, 'The parameters were written to the device.');
    };
    await mode.selectOption({ label: 'Pulse operation' });
    await page.getByLabel('Time range 1', { exact: true }).selectOption({ label: '50-990ms' });
    await page.getByLabel('Time 1', { exact: true }).fill('100');
    await write();
    let file = await readWithCli(stack, 'PST', join(stack.work, 'pst-pulse.xml'));
    assert.match(file, /<T1 val="100"/);

    await mode.selectOption({ label: 'Continuous operation' });
    await page.getByLabel('Time 1', { exact: true }).waitFor({ state: 'detached' });
    await write();
    file = await readWithCli(stack, 'PST', join(stack.work, 'pst-continuous.xml'));
    assert.match(file, /<T1 val="0"/);
    assert.match(file, /<T2 val="0"/);
  });

  scenario('keeps the session over a reload, and says the token goes when the tab closes', async (page) => {
    // Each beacon the page sends is noted in the origin's local storage, which outlives the tab.
    // What the service does with it (the token ends after a grace unless used again) is the
    // service's own test, under a clock it controls.
    await page.addInitScript(() => {
      const send = navigator.sendBeacon.bind(navigator);
      navigator.sendBeacon = (url, data) => {
        const said = JSON.parse(localStorage.getItem('e2e.beacons') ?? '[]');
        localStorage.setItem('e2e.beacons', JSON.stringify([...said, { url: String(url), size: data?.size ?? 0 }]));
        return send(url, data);
      };
    });
    await page.reload();
    await login(page);
    const token = await page.evaluate(() => sessionStorage.getItem('velmora.token'));
    const beacons = (p) => p.evaluate(() => JSON.parse(localStorage.getItem('e2e.beacons') ?? '[]'));
    const closing = { url: `http://localhost:${stack.apiPort}/logout/closing/`, size: token.length };

    // A reload says it too (the page cannot tell the two apart), and takes the token up again.
    await page.reload();
    await page.getByRole('button', { name: 'Log out' }).waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('velmora.token')), token);
    assert.deepEqual(await beacons(page), [closing]);

    const context = page.context();
    await page.close({ runBeforeUnload: true });
    const next = await context.newPage();
    await next.goto(stack.url);
    assert.deepEqual(await beacons(next), [closing, closing]);
    await next.close();
  });

  scenario('has no accessibility violation that axe-core finds on the workspace', async (page) => {
    await login(page);
    await choose(page, 'sigo_ta');
    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    await page.getByLabel('Tag', { exact: true }).fill('AXE1');
    // Evaluated through the browser's debugging protocol, which the page's script policy does not
    // govern: the page itself loads no script from elsewhere.
    const axe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
    await page.evaluate(axe);
    const { violations, rules } = await page.evaluate(async () => {
      const result = await window.axe.run(document);
      return {
        violations: result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) })),
        rules: result.passes.length + result.violations.length,
      };
    });
    assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
    // The rules that had something to check on the page (labels, landmarks, contrast, ...) did run.
    assert.ok(rules >= 10, `${rules} rules applied`);
    await shot(page, '19-workspace-checked');
  });

  scenario('fits a window 400 pixels wide', { width: 400, height: 800 }, async (page) => {
    await login(page);
    await choose(page, 'sigo_ta');
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 400));
    await shot(page, '09-narrow');
    // Far down the form, the actions are still on screen.
    await page.getByLabel('Tag', { exact: true }).scrollIntoViewIfNeeded();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const write = await page.getByRole('button', { name: 'Write to device' }).boundingBox();
    assert.ok(write && write.y >= 0 && write.y + write.height <= 800, JSON.stringify(write));
  });
});

// On a line as slow as an old modem's the page shows how far a write got. The scenarios above
// use the fast stack; these run against a stack of their own whose simulator answers at 1200
// baud, and the helpers (which use `stack`) are pointed at it for the time of this group.
describe('the browser interface on a slow line', () => {
  let fast;
  let slow;
  before(async () => {
    slow = await startStack({ devices: ['SIGO_TA'], baud: 1200 });
    fast = stack;
    stack = slow;
  });
  after(async () => {
    stack = fast;
    await slow?.stop();
  });

  // The bar's value and maximum, as long as it is on screen.
  async function watchBar(page, name) {
    const seen = [];
    const bar = page.getByRole('progressbar', { name });
    await bar.waitFor();
    for (;;) {
      const state = await bar.evaluate((e) => ({ known: e.position !== -1, value: e.value, max: e.max }), undefined, { timeout: 1000 })
        .catch(() => null);
      if (!state) break;
      if (state.known) seen.push({ value: state.value, max: state.max });
      await page.waitForTimeout(50);
    }
    return seen;
  }

  scenario('counts the telegrams of a write on a 1200-baud line, and a cancel before the first write telegram writes nothing', async (page) => {
    page.setDefaultTimeout(60000);
    await login(page);
    await choose(page, 'sigo_ta');
    const tag = page.getByLabel('Tag', { exact: true });
    const confirm = () => page.getByRole('dialog', { name: 'Write these values to the device?' }).getByRole('button', { name: 'Write to device' }).click();

    await tag.fill('SLOW1');
    await page.getByRole('button', { name: 'Write to device' }).click();
    await confirm();
    const watching = watchBar(page, 'Writing to the device');
    await page.getByRole('progressbar', { name: 'Writing to the device' }).waitFor();
    await shot(page, '18-write-progress');
    const seen = await watching;
    await notice(page, 'The parameters were written to the device.');
    // The bar moved up through the telegrams and ended at all of them.
    assert.ok(seen.length >= 3, JSON.stringify(seen));
    const values = seen.map((s) => s.value);
    assert.ok(values.every((v, i) => i === 0 || v >= values[i - 1]), JSON.stringify(seen));
    assert.ok(new Set(values).size >= 3, JSON.stringify(seen));
    assert.ok(seen.every((s) => s.value <= s.max), JSON.stringify(seen));
    let file = await readWithCli(stack, 'SIGO_TA', join(stack.work, 'sigo-slow-written.xml'));
    assert.match(file, /SLOW1/);

    // While the write still reads the device, Cancel: nothing reaches it.
    await tag.fill('NEVER2');
    await page.getByRole('button', { name: 'Write to device' }).click();
    await confirm();
    const bar = page.getByRole('progressbar', { name: 'Writing to the device' });
    await bar.waitFor();
    await page.getByRole('status').getByRole('button', { name: 'Cancel' }).click();
    await notice(page, 'The write was cancelled before anything was written: the device is unchanged');
    await bar.waitFor({ state: 'detached' });
    assert.equal(await tag.inputValue(), 'NEVER2');
    file = await readWithCli(stack, 'SIGO_TA', join(stack.work, 'sigo-slow-cancelled.xml'));
    assert.match(file, /SLOW1/);
    assert.doesNotMatch(file, /NEVER2/);
  });
});

// A device that takes the first write command and stays silent for every later one (its reads
// still answer): a write of two telegrams stops half-way. The fault stays for the simulator's
// life, so the scenario has a stack of its own.
describe('the browser interface on a device that stops answering writes', () => {
  let fast;
  let silent;
  before(async () => {
    silent = await startStack({ devices: ['SIGO_TA'], simArgs: { SIGO_TA: ['--fault', 'w:silence@1'] } });
    fast = stack;
    stack = silent;
  });
  after(async () => {
    stack = fast;
    await silent?.stop();
  });

  scenario('tells how far a write got that stopped half-way, keeps the values, and reads back on request', async (page) => {
    page.setDefaultTimeout(30000);
    await login(page);
    await choose(page, 'sigo_ta');
    await page.getByRole('button', { name: 'Read from device' }).click();
    await notice(page, 'The parameters were read from the device.');
    // Two changes in two telegrams: the tag (commands 13/18, group "Device identification") is
    // written first, the filter level (the input's operation telegram, group "Input") after it.
    const tag = page.getByLabel('Tag', { exact: true });
    const filter = page.getByLabel('Filter level', { exact: true });
    const heldFilter = await filter.inputValue();
    const newFilter = heldFilter === '3' ? '4' : '3';
    await tag.fill('HALF1');
    await filter.fill(newFilter);
    await source(page).getByText('2 changes', { exact: true }).waitFor();
    const answers = [];
    page.on('response', (r) => r.url().includes('/write/') && r.request().method() === 'POST' && answers.push(r.json().catch(() => null)));
    await page.getByRole('button', { name: 'Write to device' }).click();
    await page.getByRole('dialog', { name: 'Write these values to the device?' }).getByRole('button', { name: 'Write to device' }).click();

    const alert = page.getByRole('alert').filter({ hasText: 'The write stopped after' });
    await alert.waitFor();
    const [answer] = await Promise.all(answers);
    assert.deepEqual({ written: answer.written, not_written: answer.not_written, partial: answer.partial },
      { written: ['HartTelegram13And18'], not_written: ['SigoTelegram141InputOperationMode'], partial: true });
    assert.equal(await alert.locator('strong').textContent(), 'The write stopped after 1 of 2 telegrams');
    const lines = await alert.locator('p').allTextContents();
    assert.equal(lines[1], 'The device now holds part of the new configuration. The form keeps your values.');
    assert.equal(lines[2], 'Written: Device identification');
    assert.equal(lines[3], 'Not written: Input');
    assert.equal(lines[4], 'Could not read from COM-port.');
    assert.equal(await tag.inputValue(), 'HALF1');
    assert.equal(await filter.inputValue(), newFilter);
    // Nothing beside the alert says that all went well.
    assert.equal(await page.getByText('The parameters were read from the device.').count(), 0);
    await shot(page, '16-partial-write');

    // The device took the first telegram and not the second.
    const file = await readWithCli(stack, 'SIGO_TA', join(stack.work, 'sigo-partial.xml'));
    assert.match(file, /tag="HALF1 *"/);
    assert.match(file, new RegExp(`filterLevel="${heldFilter}"`));

    // The first read's notice is still on screen: the read back is seen by its answer.
    await alert.getByRole('button', { name: 'Read back now' }).click();
    const readBack = page.waitForResponse((r) => r.url().includes('/read/') && r.status() === 200);
    await page.getByRole('dialog', { name: 'Discard 2 changes?' }).getByRole('button', { name: 'Discard changes' }).click();
    await readBack;
    await notice(page, 'The parameters were read from the device.');
    await alert.waitFor({ state: 'detached' });
    assert.match(await source(page).textContent(),
      new RegExp(`^Source:Read from SIGO_TA on ${stack.links.sigo_ta.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} at \\d\\d:\\d\\d$`));
    // The device's own values now: the tag it took (before the write the form's baseline was
    // another), the filter level it kept.
    assert.equal(await tag.inputValue(), 'HALF1');
    assert.equal(await changedFrom(page, tag), null);
    assert.equal(await filter.inputValue(), heldFilter);
    assert.equal(await source(page).getByText(/change/).count(), 0);
  });
});
