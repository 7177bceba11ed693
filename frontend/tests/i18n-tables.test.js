import { describe, expect, test } from 'vitest';
import en from '../src/core/i18n/locales/en.js';
import zh from '../src/core/i18n/locales/zh.js';

// Keys per top-level namespace; pages build keys from data, so a key that
// drifts into another namespace is as broken as a missing one.
const NAMESPACE_SIZES = {
  app: 1,
  nav: 5,
  solutions: 46,
  deploy: 163,
  dataViewer: 14,
  deployments: 17,
  devices: 111,
  settings: 56,
  management: 211,
  preview: 37,
  voiceDemo: 15,
  httpDebug: 7,
  modelTools: 16,
  logViewer: 7,
  webDashboard: 8,
  serialWizard: 8,
  serialCamera: 16,
  faceDatabase: 22,
  common: 11,
  updater: 17,
  appUpdate: 9,
  contentUpdates: 23,
  plugins: 24,
  a11y: 15,
  mcp: 24,
};

const TABLES = { en, zh };

/** Dot-joined key → leaf value, for every leaf of a nested table. */
function flatten(node, prefix = '', out = new Map()) {
  for (const [name, value] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${name}` : name;
    const isGroup = value !== null && typeof value === 'object' && !Array.isArray(value);
    if (isGroup) flatten(value, key, out);
    else out.set(key, value);
  }
  return out;
}

function placeholders(text) {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
}

const flat = { en: flatten(en), zh: flatten(zh) };

describe('message tables', () => {
  test.each(Object.keys(TABLES))('%s has exactly the listed namespaces and key counts', (locale) => {
    const sizes = {};
    for (const key of flat[locale].keys()) {
      const namespace = key.split('.')[0];
      sizes[namespace] = (sizes[namespace] ?? 0) + 1;
    }
    expect(sizes).toEqual(NAMESPACE_SIZES);
    expect(flat[locale].size).toBe(883);
  });

  test('both locales have the same keys', () => {
    expect([...flat.zh.keys()].sort()).toEqual([...flat.en.keys()].sort());
  });

  test.each(Object.keys(TABLES))('every %s leaf is a non-empty string', (locale) => {
    const bad = [...flat[locale]]
      .filter(([, value]) => typeof value !== 'string' || value.trim() === '')
      .map(([key]) => key);
    expect(bad).toEqual([]);
  });

  test.each(Object.keys(TABLES))('braces in %s texts only ever form {name} placeholders', (locale) => {
    const bad = [...flat[locale]]
      .filter(([, text]) => /[{}]/.test(text.replace(/\{[A-Za-z0-9_]+\}/g, '')))
      .map(([key]) => key);
    expect(bad).toEqual([]);
  });

  test('each key has the same placeholders in both locales', () => {
    const mismatched = [...flat.en.keys()].filter(
      (key) => placeholders(flat.en.get(key)).join() !== placeholders(flat.zh.get(key)).join(),
    );
    expect(mismatched).toEqual([]);
  });
});

describe('texts the pages and the shell rely on', () => {
  // [key, English, Chinese or null when only the English text is fixed]
  test.each([
    ['app.title', 'Orvanta Solution', 'Orvanta 解决方案'],
    ['nav.settings', 'System Settings', '系统设置'],
    ['nav.deployments', 'Deployments', '部署记录'],
    ['common.loading', 'Loading...', '加载中...'],
    ['updater.updateAvailable', 'Version {version} is available', '版本 {version} 已可用'],
    ['contentUpdates.updatesAvailable', '{count} update(s) available', '{count} 个方案可更新'],
    [
      'faceDatabase.capturingStatus',
      '{samples}/{minSamples} samples ({seconds}s remaining)',
      '{samples}/{minSamples} 个样本（剩余 {seconds}s）',
    ],
    [
      'settings.apiAccess.keys.created',
      'Key created — copy it now, it will not be shown again',
      '密钥已创建 — 请立即复制，此密钥不会再次显示',
    ],
    ['management.contentFiles.presetStepsSummary', '{id} ({n} steps)', '{id} ({n}步)'],
    ['solutions.type.technical_desc', 'Single AI capabilities and data pipelines for integration', null],
    ['deploy.methodLabels.remoteWithDevice.name', 'Deploy to {device}', null],
    ['deploy.connection.scanHelp', "Don't know the IP? Try scanning", null],
    ['deploy.status.running', 'Deploying...', null],
    ['deployments.steps.completed', 'Done', null],
    ['devices.actions.pruned', 'Cleanup complete: {space_reclaimed}', null],
    ['management.categories.industrial_iot', 'Industrial IoT', null],
    ['serialCamera.cameraPortMissing', 'Camera port not available — complete "{step}" first', null],
    ['settings.apiAccess.keys.confirmDelete', 'Delete key "{name}"?', null],
    [
      'webDashboard.hint',
      "The dashboard should open in your browser automatically. If it doesn't, copy the URL above or click the button.",
      null,
    ],
    ['updater.downloadFailed', 'Download failed. Please try again.', null],
  ])('%s', (key, english, chinese) => {
    expect(flat.en.get(key)).toBe(english);
    if (chinese !== null) expect(flat.zh.get(key)).toBe(chinese);
  });
});
