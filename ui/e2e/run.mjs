// Runs the end-to-end scenarios with node's test runner, or skips them (status 77, which CTest
// counts as skipped) when Debian's Chromium is not installed. Node's options reach the runner
// (--preserve-symlinks: the scenarios are links in the work folder beside node_modules).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { CHROMIUM } from './harness.mjs';

if (!existsSync(CHROMIUM)) {
  console.log(`SKIPPED: ${CHROMIUM} is missing; scripts/setup installs Debian's chromium package.`);
  process.exit(77);
}
const suites = ['./ui.e2e.mjs', './history.e2e.mjs'].map((f) => fileURLToPath(new URL(f, import.meta.url)));
const result = spawnSync(process.execPath, [...process.execArgv, '--test', '--test-concurrency=1', '--test-reporter=tap', ...suites], { stdio: 'inherit' });
process.exit(result.status ?? 1);
