// The device history end to end: Chromium against velmora-service (its history on) and a
// simulated time relay. Read, write and restore appear in the history; two versions compared;
// a version restored through the write dialog and checked with the command line; the report
// printed to PDF; a viewer's page; the station's own records when the plant's history is away.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { launchBrowser, readWithCli, settings, startStack } from './harness.mjs';

const run = promisify(execFile);
const shots = join(settings().out, 'screenshots');
mkdirSync(shots, { recursive: true });
const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });

let stack;
let browser;
const viewer = { user: 'watcher', password: `pw-${Math.random().toString(36).slice(2)}-Velmora` };

before(async () => {
  stack = await startStack({ devices: ['ZR', 'ZEPA_AB_I'] });
  browser = await launchBrowser();
  const create = spawn(join(stack.bin, 'velmora-service'), ['createuser', viewer.user, '--viewer', '--base-dir', join(stack.work, 'var', 'velmora')],
    { stdio: ['pipe', 'ignore', 'pipe'] });
  create.stdin.end(`${viewer.password}\n`);
  const [code] = await once(create, 'exit');
  assert.equal(code, 0, 'createuser --viewer');
});

after(async () => {
  await browser?.close();
  await stack?.stop();
});

function scenario(name, body, { locale = 'en-US' } = {}) {
  it(name, async () => {
    const context = await browser.newContext({ locale, viewport: { width: 1280, height: 900 }, acceptDownloads: true });
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    try {
      await page.goto(stack.url);
      await body(page);
    } finally {
      await page.evaluate(async (api) => {
        const token = sessionStorage.getItem('velmora.token');
        if (token) await fetch(`${api}logout/`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
      }, `http://localhost:${stack.apiPort}/`).catch(() => undefined);
      await context.close();
    }
  });
}

async function login(page, account = { user: stack.user, password: stack.password }) {
  await page.getByLabel('User name', { exact: true }).fill(account.user);
  await page.getByLabel('Password', { exact: true }).fill(account.password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('button', { name: 'Log out' }).waitFor();
}

async function chooseRelay(page, device = 'zr') {
  await page.getByLabel('Device', { exact: true }).selectOption(device);
  await page.getByLabel('COM port', { exact: true }).selectOption(stack.links[device]);
  await page.getByRole('form', { name: device.toUpperCase() }).waitFor();
  await page.getByRole('status').filter({ hasText: 'Please wait' }).waitFor({ state: 'detached' });
}

const history = (page) => page.getByRole('region', { name: 'Device history' });
const actions = async (page) => history(page).locator('tbody tr td:nth-child(5)').allTextContents();
// The row of the newest event with this action.
const rowOf = (page, action) => history(page).getByRole('row').filter({ has: page.getByRole('cell', { name: action, exact: true }) }).first();

async function openHistory(page) {
  if (!(await history(page).isVisible())) await page.getByRole('button', { name: 'History', exact: true }).click();
  await history(page).getByRole('table').waitFor();
}

async function untilActions(page, expected) {
  const end = Date.now() + 15000;
  let seen;
  while (Date.now() < end) {
    seen = await actions(page);
    if (JSON.stringify(seen.slice(0, expected.length)) === JSON.stringify(expected)) return;
    await page.waitForTimeout(50);
  }
  assert.deepEqual(seen.slice(0, expected.length), expected);
}

async function writeThroughDialog(page, row, cells) {
  await page.getByRole('button', { name: 'Write to device' }).click();
  const dialog = page.getByRole('dialog', { name: 'Write these values to the device?' });
  const line = dialog.getByRole('row', { name: new RegExp(row) });
  await line.waitFor();
  assert.deepEqual(await line.getByRole('cell').allTextContents(), cells);
  await dialog.getByRole('button', { name: 'Write to device' }).click();
  await page.getByText('The parameters were written to the device.').waitFor();
}

describe('the device history', () => {
  scenario('records a read, a write and a restore; compares two versions; restores one through the write dialog', async (page) => {
    await login(page);
    await chooseRelay(page);
    await page.getByRole('button', { name: 'Read from device' }).click();
    await page.getByText('The parameters were read from the device.').waitFor();
    await openHistory(page);
    await untilActions(page, ['Read']);
    const delay = page.getByLabel('Diagnostic delay at start-up', { exact: true });
    const before = await delay.inputValue();
    const changed = before === '17' ? '18' : '17';

    await delay.fill(changed);
    await writeThroughDialog(page, 'Diagnostic delay at start-up', [before, `${changed} s`]);
    await untilActions(page, ['Written', 'Before write', 'Read']);
    const row = rowOf(page, 'Written');
    assert.match(await row.getByRole('cell').nth(6).textContent(), new RegExp(`Diagnostic delay at start-up: ${before} → ${changed}`));
    assert.equal(await row.getByRole('cell').nth(2).textContent(), stack.user);

    // Compare the read with the write: the one field that differs, in its group, with its unit.
    await rowOf(page, 'Read').getByRole('checkbox').check();
    await rowOf(page, 'Written').getByRole('checkbox').check();
    await history(page).getByRole('button', { name: 'Compare' }).click();
    const comparison = page.getByRole('region', { name: 'Comparison' });
    const line = comparison.getByRole('row', { name: /Diagnostic delay at start-up/ });
    await line.waitFor();
    assert.deepEqual(await line.getByRole('cell').allTextContents(), [`${before} s`, `${changed} s`]);
    // Every row differs (the write also sets the times the relay's mode leaves unused), and no
    // field that both hold alike is listed.
    for (const r of await comparison.locator('tbody tr:not(.group-row)').all()) {
      const [first, second] = await r.getByRole('cell').allTextContents();
      assert.notEqual(first, second, await r.textContent());
    }
    assert.equal(await comparison.getByRole('row', { name: /^Mode/ }).count(), 0);
    assert.ok((await comparison.getByRole('rowheader').allTextContents()).includes('Diagnostic delay'));
    await shot(page, '21-compare');

    // The read's version back into the form and into the device.
    await rowOf(page, 'Written').getByRole('checkbox').uncheck();
    await history(page).getByRole('button', { name: 'Restore this version' }).click();
    await page.getByRole('region', { name: 'Source' }).filter({ hasText: /Version of .* from the history/ }).waitFor();
    assert.equal(await delay.inputValue(), before);
    await writeThroughDialog(page, 'Diagnostic delay at start-up', [changed, `${before} s`]);
    // The write dialog reads the device first: that read is in the history too.
    await untilActions(page, ['Restored', 'Before write', 'Read', 'Written', 'Before write', 'Read', 'Read']);
    await shot(page, '20-history');
    const file = await readWithCli(stack, 'ZR', join(stack.work, 'zr-after-restore.xml'));
    assert.match(file, new RegExp(`<DiagnosticDelay startup="${before}"/>`));

    // The file of the written version, named after the device and its time.
    for (const box of await history(page).getByRole('checkbox', { checked: true }).all()) await box.uncheck();
    await rowOf(page, 'Written').getByRole('checkbox').check();
    const [download] = await Promise.all([page.waitForEvent('download'), history(page).getByRole('button', { name: 'Download file' }).click()]);
    assert.match(download.suggestedFilename(), /^ZR.*\.xml$/i);
    assert.match(readFileSync(await download.path(), 'utf8'), new RegExp(`<DiagnosticDelay startup="${changed}"/>`));
  });

  scenario('prints a configuration report that holds the tag and every field', async (page) => {
    await login(page);
    await chooseRelay(page);
    await page.getByRole('button', { name: 'Read from device' }).click();
    await page.getByText('The parameters were read from the device.').waitFor();
    await page.getByRole('button', { name: 'Print report' }).click();
    const report = page.getByRole('article', { name: 'Configuration report' });
    await report.waitFor();
    const tag = (await report.locator('dt', { hasText: /^Tag$/ }).locator('xpath=following-sibling::dd').textContent()).trim();
    assert.notEqual(tag, '–');
    const labels = await report.locator('table.report-table tbody th[scope="row"]').allTextContents();
    const formFields = await page.getByRole('form', { name: 'ZR' }).locator('input, select').count();
    assert.ok(labels.length >= formFields - 1, `${labels.length} fields in the report, ${formFields} controls in the form`);
    // On paper: the report alone.
    await page.emulateMedia({ media: 'print' });
    await shot(page, '22-report');
    const pdf = join(settings().out, 'configuration-report.pdf');
    await page.pdf({ path: pdf, format: 'A4', printBackground: false });
    const { stdout } = await run('pdftotext', ['-enc', 'UTF-8', pdf, '-']);
    const text = stdout.replace(/\s+/g, ' ');
    for (const expected of ['Configuration report', tag, 'Unique ID', 'Signature', ...labels])
      assert.ok(text.includes(expected.replace(/\s+/g, ' ').trim()), `the PDF lacks "${expected}"`);
    // The page's own controls are not on paper.
    for (const control of ['Write to device', 'Read from device', 'Log out']) assert.ok(!text.includes(control), `the PDF shows "${control}"`);
  });

  scenario('offers a viewer no write, restore, reset or load', async (page) => {
    await login(page, viewer);
    await chooseRelay(page);
    await page.getByRole('button', { name: 'Read from device' }).click();
    await page.getByText('The parameters were read from the device.').waitFor();
    for (const name of ['Write to device', 'Load file']) assert.equal(await page.getByRole('button', { name, exact: true }).count(), 0, name);
    await openHistory(page);
    await history(page).getByRole('button', { name: 'Compare' }).waitFor();
    assert.equal(await history(page).getByRole('button', { name: 'Restore this version' }).count(), 0);
    assert.equal(await rowOf(page, 'Read').getByRole('cell').nth(2).textContent(), viewer.user);

    // Measuring shows the blower's counters without their reset buttons.
    await chooseRelay(page, 'zepa_ab_i');
    await page.getByRole('button', { name: 'Start measuring' }).click();
    const panel = page.getByRole('region', { name: 'Measurements' });
    await panel.locator('dt').getByText('Operating time', { exact: true }).waitFor();
    assert.equal(await panel.getByRole('button', { name: /^Reset/ }).count(), 0);
    await page.getByRole('button', { name: 'Stop measuring' }).click();
  });

  scenario('names columns and actions in German', async (page) => {
    await login(page);
    await chooseRelay(page);
    await page.getByRole('button', { name: 'Read from device' }).click();
    await page.getByText('The parameters were read from the device.').waitFor();
    await page.getByLabel('Language', { exact: true }).selectOption('de');
    await page.getByRole('button', { name: 'Verlauf', exact: true }).click();
    const region = page.getByRole('region', { name: 'Geräteverlauf' });
    await region.getByRole('cell', { name: 'Gelesen', exact: true }).first().waitFor();
    assert.deepEqual((await region.getByRole('columnheader').allTextContents()).slice(1),
      ['Zeit', 'Benutzer', 'Station', 'Aktion', 'Tag', 'Änderungen']);
    for (const name of ['Vergleichen', 'Diese Version wiederherstellen', 'Datei herunterladen'])
      await region.getByRole('button', { name }).waitFor();
  });

  scenario('says so when the history holds only this station\'s records, and pages through a long history', async (page) => {
    // The plant's history away: the service answers from the station's own records and says so;
    // and the device has 45 records, 20 to a page.
    const asked = [];
    let away = true;
    await page.route('**/api/history/devices/*/events/**', async (route) => {
      asked.push(new URL(route.request().url()).searchParams.get('page'));
      const response = await route.fetch();
      const body = await response.json();
      await route.fulfill({ response, json: { ...body, count: 45, station_only: away, results: body.results.map((e) => ({ ...e, station: 'bench-3' })) } });
    });
    await login(page);
    await chooseRelay(page);
    await openHistory(page);
    await history(page).getByRole('status').filter({ hasText: "History server unreachable: showing this station's records" }).waitFor();
    assert.ok((await history(page).getByRole('columnheader').allTextContents()).includes('Station'));
    assert.equal(await history(page).locator('tbody tr td:nth-child(4)').first().textContent(), 'bench-3');
    await shot(page, '23-history-station-only');

    const pages = history(page).getByRole('navigation', { name: 'Pages of the history' });
    await pages.getByText('Page 1 of 3 (45 records)').waitFor();
    assert.equal(await pages.getByRole('button', { name: 'Newer' }).isDisabled(), true);
    await pages.getByRole('button', { name: 'Older' }).click();
    await pages.getByText('Page 2 of 3 (45 records)').waitFor();
    assert.equal(asked.at(-1), '2');
    await pages.getByRole('button', { name: 'Older' }).click();
    await pages.getByText('Page 3 of 3 (45 records)').waitFor();
    assert.equal(await pages.getByRole('button', { name: 'Older' }).isDisabled(), true);

    // The plant's history answers again: the next page read says nothing of the station's own.
    away = false;
    await pages.getByRole('button', { name: 'Newer' }).click();
    await pages.getByText('Page 2 of 3 (45 records)').waitFor();
    await history(page).getByText("History server unreachable: showing this station's records").waitFor({ state: 'detached' });
  });
});
