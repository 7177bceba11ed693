// @vitest-environment jsdom
// Texts that used to stay English (or in the browser's date format) in the Chinese UI.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { localDate, localDateTime } from '../src/core/dates.js';
import { i18n } from '../src/core/i18n.js';
import { appCard } from '../src/pages/devices/app-card.js';
import { pageMarkup } from '../src/pages/devices/devices-view.js';
import { structurePreview } from '../src/pages/management/structure-views.js';
import { createUnavailablePage } from '../src/pages/not-available.js';
import { docsBodyHtml } from '../src/pages/settings/api-docs-viewer.js';
import { keyRowHtml } from '../src/pages/settings/api-keys.js';
import { contentUpdatesHtml } from '../src/pages/settings/content-updates.js';
import { interfacesSection } from '../src/pages/solutions/detail-view.js';
import { imagePlaceholder } from '../src/pages/solutions/placeholders.js';

beforeAll(() => {
  i18n.locale = 'zh';
});
afterAll(() => {
  i18n.locale = 'en';
});

const textOf = (html) => {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box.textContent.replace(/\s+/g, ' ').trim();
};

describe('the Chinese UI', () => {
  test.each([
    ['unfinished page', () => (createUnavailablePage('x', 'nav.settings')(), document.body.textContent), '暂未提供。'],
    [
      'factory restore section',
      () => textOf(pageMarkup('embedded', { host: '', username: '' })),
      '恢复出厂 选择设备类型',
    ],
    [
      'remote password placeholder',
      () => pageMarkup('remote', { host: '', username: '' }),
      'placeholder="密码（无密码时留空）"',
    ],
    [
      'hidden ports',
      () => textOf(appCard({ solution_id: 'a', status: 'running', ports: ['1', '2', '3', '4'] })),
      '另 2 项',
    ],
    [
      'interface details',
      () =>
        textOf(
          interfacesSection({
            solution_type: 'technical',
            output_interfaces: [{ type: 'mqtt', port: 1883, topic: 't', method: 'GET' }],
          }),
        ),
      '端口: 1883 主题: t 方法: GET',
    ],
    ['image placeholder', () => decodeURIComponent(imagePlaceholder()), '暂无图片'],
    [
      'step type badge and an unnamed step',
      () => textOf(structurePreview({ presets: [{ id: 'p', steps: [{ type: 'script' }, { type: 'odd' }] }] })),
      '1 未命名 脚本 2 未命名 odd',
    ],
    ['fetch example label', () => textOf(docsBodyHtml({ paths: {} }, 'http://h:1')), 'JavaScript（fetch）'],
  ])('%s', (_, render, expected) => {
    document.body.innerHTML = '<div id="content-area"></div>';
    expect(render()).toContain(expected);
  });

  test('dates follow the UI language, not the browser, in the key list and the update column', () => {
    const when = '2026-01-02T03:04:05Z';
    expect(localDate(when)).toBe(new Date(when).toLocaleDateString('zh-CN'));
    expect(textOf(keyRowHtml({ name: 'k', created_at: when, last_used_at: when }))).toContain(
      `创建时间: ${localDate(when)} · 最近使用: ${localDateTime(when)}`,
    );
    expect(textOf(contentUpdatesHtml({ lastChecked: new Date(when), lastResult: null }))).toContain(
      localDateTime(when),
    );
  });
});
