/**
 * Runs the browser tests: starts one real backend, runs each *.spec.js file with Node's
 * test runner (one file at a time, so browsers do not compete for the machine), stops it.
 */
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from './harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
const specs = readdirSync(here)
  .filter((name) => name.endsWith('.spec.js'))
  .filter((name) => only.length === 0 || only.some((pattern) => name.includes(pattern)))
  .sort();

let backend;
try {
  backend = await startBackend();
} catch (err) {
  console.error(`Browser tests cannot start: ${err.message}`);
  process.exit(1);
}
let failed = 0;
const stopAndExit = async (code) => {
  await backend.stop();
  process.exit(code);
};
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => stopAndExit(130));

try {
  for (const spec of specs) {
    console.log(`\n# ${spec}`);
    const result = spawnSync(process.execPath, ['--test', join(here, spec)], {
      stdio: 'inherit',
      env: { ...process.env, E2E_BASE_URL: backend.baseUrl },
    });
    if (result.status !== 0) failed += 1;
  }
} finally {
  await backend.stop();
}
console.log(`\n${specs.length - failed}/${specs.length} browser test files passed`);
process.exit(failed === 0 ? 0 : 1);
