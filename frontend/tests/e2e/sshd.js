/**
 * A real OpenSSH server on a free loopback port for browser tests: its own host key and
 * config in a temporary directory, and a dedicated test user (created when missing) whose
 * password is set to a fresh random value on every start. It needs root to create the
 * user and to let sshd switch to it; `sshdUnavailable()` says why it cannot run here.
 */
import { spawn, spawnSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from './harness.js';

const SSHD = '/usr/sbin/sshd';
const TEST_USER = 'qxdeploy';
const START_TIMEOUT_MS = 5000;
const STOP_GRACE_MS = 3000;
// No look-alike characters: a person reading a failure log can retype it.
const PASSWORD_ALPHABET = 'abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** @returns {string|null} why the fixture cannot run on this machine, or null when it can */
export function sshdUnavailable() {
  if (typeof process.geteuid !== 'function' || process.geteuid() !== 0)
    return 'the sshd fixture needs root (it creates a test user)';
  try {
    accessSync(SSHD, constants.X_OK);
  } catch {
    return `${SSHD} is not installed`;
  }
  return null;
}

/** Runs a program to completion; throws with its output when it fails. */
function run(command, args, input) {
  const result = spawnSync(command, args, { input, encoding: 'utf8' });
  if (result.error) throw new Error(`${command} could not run: ${result.error.message}`);
  if (result.status !== 0) throw new Error(`${command} failed (${result.status}): ${result.stderr.trim()}`);
  return result.stdout;
}

function homeOf(user) {
  const result = spawnSync('getent', ['passwd', user], { encoding: 'utf8' });
  if (result.status !== 0) return null;
  return result.stdout.trim().split(':')[5] || null;
}

function randomPassword() {
  let password = '';
  for (let i = 0; i < 20; i += 1) password += PASSWORD_ALPHABET[randomInt(PASSWORD_ALPHABET.length)];
  return password;
}

function portOpen(port) {
  return new Promise((resolveOpen) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolveOpen(true);
    });
    socket.once('error', () => resolveOpen(false));
  });
}

/** Creates the test user when missing, sets its password and its session environment. */
function prepareUser(password, environment) {
  if (!homeOf(TEST_USER)) run('useradd', ['--create-home', '--shell', '/bin/bash', TEST_USER]);
  run('chpasswd', [], `${TEST_USER}:${password}\n`);
  const home = homeOf(TEST_USER);
  // A home left behind by an earlier user of that name may belong to another uid.
  mkdirSync(join(home, '.ssh'), { recursive: true });
  const variables = Object.entries(environment)
    .map(([name, value]) => `${name}=${value}\n`)
    .join('');
  writeFileSync(join(home, '.ssh', 'environment'), variables);
  run('chown', ['-R', `${TEST_USER}:`, home]);
  return home;
}

function writeConfig(dir, port) {
  const config = [
    `Port ${port}`,
    'ListenAddress 127.0.0.1',
    `HostKey ${join(dir, 'host_key')}`,
    `PidFile ${join(dir, 'sshd.pid')}`,
    'PasswordAuthentication yes',
    'KbdInteractiveAuthentication no',
    'UsePAM no',
    'PermitRootLogin no',
    `AllowUsers ${TEST_USER}`,
    'StrictModes no',
    'PermitUserEnvironment yes',
    'Subsystem sftp internal-sftp',
    '',
  ].join('\n');
  const path = join(dir, 'sshd_config');
  writeFileSync(path, config);
  return path;
}

async function waitListening(child, port) {
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null)
      throw new Error(`sshd exited at start-up (${child.exitCode ?? child.signalCode})`);
    if (await portOpen(port)) return;
    await sleep(20);
  }
  throw new Error(`sshd did not start listening on port ${port}`);
}

/**
 * Starts sshd for the test user.
 * @param {{environment?: Record<string, string>}} [options] variables set for every
 *   session through ~/.ssh/environment, e.g. a PATH with stand-in tools first
 * @returns {Promise<{host: string, port: number, user: string, password: string,
 *   home: string, stop: () => Promise<void>}>}
 */
export async function startSshd({ environment = {} } = {}) {
  const reason = sshdUnavailable();
  if (reason) throw new Error(reason);
  const password = randomPassword();
  const home = prepareUser(password, environment);
  const dir = mkdtempSync(join(tmpdir(), 'orvanta-sshd-'));
  const cleanUp = () => rmSync(dir, { recursive: true, force: true });
  let child;
  try {
    mkdirSync('/run/sshd', { recursive: true });
    run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(dir, 'host_key')]);
    const port = await freePort();
    const config = writeConfig(dir, port);
    child = spawn(SSHD, ['-D', '-e', '-f', config], { stdio: 'ignore' });
    const exited = new Promise((r) => child.once('exit', r));
    await waitListening(child, port);

    const stop = async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS);
        await exited;
        clearTimeout(timer);
      }
      cleanUp();
    };
    return { host: '127.0.0.1', port, user: TEST_USER, password, home, stop };
  } catch (err) {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    cleanUp();
    throw err;
  }
}
