import { describe, expect, test } from 'vitest';
import { deviceTypeIconName } from '../src/core/device-types.js';
import {
  appBadgeClass,
  containerCount,
  containerNames,
  imageChip,
  portsView,
  sameCardOrder,
  splitNames,
} from '../src/pages/devices/app-rules.js';
import { connectionFrom, rememberConnection, rememberedConnection } from '../src/pages/devices/docker-target.js';
import { middleEllipsis } from '../src/pages/devices/middle-ellipsis.js';

describe('middle ellipsis (limit 40)', () => {
  test.each([
    ['short:1.0', 'short:1.0'],
    ['a'.repeat(40), 'a'.repeat(40)],
    // The tag stays whole and the name is cut in its middle.
    ['team/very-long-image-name-for-testing-purposes:v1.2.3', 'team/very-long-...esting-purposes:v1.2.3'],
    // A "/" after the last colon: the colon belongs to a registry port, so cut plainly.
    ['registry.example.com:5000/team/very-long-image-name', 'registry.example.co...ry-long-image-name'],
    // No colon at all.
    ['abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH', 'abcdefghijklmnopqrs...0123456789ABCDEFGH'],
    // A colon at index 0 is no tag separator.
    [':' + 'b'.repeat(45), ':' + 'b'.repeat(18) + '...' + 'b'.repeat(18)],
    // A tag so long that fewer than 7 characters are left for the name.
    ['name-name-name:' + 't'.repeat(35), 'name-name-name:tttt...' + 't'.repeat(18)],
  ])('%s → %s', (input, expected) => {
    const result = middleEllipsis(input);
    expect(result).toBe(expected);
    expect(result.length).toBeLessThanOrEqual(40);
  });

  test('an odd room puts the extra character before the dots', () => {
    // Tag ":v1" (3) leaves room 37, keep 34: 17 before, 17 after.
    const name = 'n'.repeat(10) + 'X' + 'm'.repeat(40);
    expect(middleEllipsis(`${name}:v1`)).toBe(`${name.slice(0, 17)}...${name.slice(-17)}:v1`);
    // Tag ":v12" (4) leaves room 36, keep 33: 17 before, 16 after.
    expect(middleEllipsis(`${name}:v12`)).toBe(`${name.slice(0, 17)}...${name.slice(-16)}:v12`);
  });
});

describe('managed-app card rules', () => {
  test.each([
    ['running', 'ready'],
    ['exited', 'failed'],
    ['stopped', 'pending'],
    ['restarting', 'pending'],
    [undefined, 'pending'],
  ])('status %s → badge %s', (status, expected) => {
    expect(appBadgeClass(status)).toBe(expected);
  });

  test.each([
    [[], { shown: [], more: 0, title: '' }],
    [['80:80', '443:443'], { shown: ['80:80', '443:443'], more: 0, title: '' }],
    [['1', '2', '3', '4'], { shown: ['1', '2'], more: 2, title: '1\n2\n3\n4' }],
    [undefined, { shown: [], more: 0, title: '' }],
  ])('ports %j', (ports, expected) => {
    expect(portsView(ports)).toEqual(expected);
  });

  test.each([
    ['no containers', {}, null],
    ['first container without an image', { containers: [{ container_name: 'a' }] }, null],
    ['image without a tag', { containers: [{ image: 'app' }] }, { text: 'app', more: 0, title: 'app' }],
    [
      'other images counted unless empty or equal to the first',
      {
        containers: [
          { image: 'app', current_tag: '1.0' },
          { image: 'app', current_tag: '1.0' },
          { image: 'db', current_tag: '16' },
          { container_name: 'no-image' },
          { image: 'cache' },
        ],
      },
      { text: 'app:1.0', more: 2, title: 'app:1.0\ndb:16\ncache' },
    ],
  ])('image chip: %s', (_, app, expected) => {
    expect(imageChip(app)).toEqual(expected);
  });

  test('an app without containers counts as one container and has no names', () => {
    expect(containerNames({})).toEqual([]);
    expect(containerCount({})).toBe(1);
    expect(containerCount({ containers: [{}, {}] })).toBe(2);
    expect(containerNames({ containers: [{ container_name: 'a' }, {}, { container_name: 'b' }] })).toEqual(['a', 'b']);
    expect(splitNames('a,,b')).toEqual(['a', 'b']);
    expect(splitNames('')).toEqual([]);
  });

  test.each([
    [['a', 'b'], [{ solution_id: 'a' }, { solution_id: 'b' }], true],
    [['a', 'b'], [{ solution_id: 'b' }, { solution_id: 'a' }], false],
    [['a'], [{ solution_id: 'a' }, { solution_id: 'b' }], false],
  ])('cards %j in place for %j: %s', (shown, apps, expected) => {
    expect(sameCardOrder(shown, apps)).toBe(expected);
  });

  test.each([
    ['raspberry', 'board'],
    ['Raspberry_Pi5', 'board'],
    ['raspberrypi', 'server'],
    ['jetson', 'module'],
    ['talvix_j4012', 'module'],
    ['talvix', 'monitor'],
    ['talvix_r1000', 'monitor'],
    ['panelor_10', 'monitor'],
    ['oculet2', 'monitor'],
    [undefined, 'server'],
    ['linux', 'server'],
  ])('discovered device type %s → %s icon', (type, expected) => {
    expect(deviceTypeIconName(type)).toBe(expected);
  });
});

describe('remote connection memory', () => {
  const storage = () => {
    const map = new Map();
    return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, String(v)), map };
  };

  test('remembers host and user name, never the password', () => {
    const store = storage();
    const connection = connectionFrom({ host: ' 10.0.0.5 ', username: ' pi ', password: ' secret ' });
    expect(connection).toEqual({ host: '10.0.0.5', username: 'pi', password: ' secret ', port: 22 });
    rememberConnection(connection, store);
    expect(store.map.get('docker_connection')).toBe('{"host":"10.0.0.5","username":"pi"}');
    expect(rememberedConnection(store)).toEqual({ host: '10.0.0.5', username: 'pi' });
  });

  test.each([
    [null, { host: '', username: 'talvix' }],
    ['not json', { host: '', username: 'talvix' }],
    ['{"host":"h"}', { host: 'h', username: 'talvix' }],
    ['[1]', { host: '', username: 'talvix' }],
  ])('stored %s pre-fills %j', (stored, expected) => {
    expect(rememberedConnection({ getItem: () => stored })).toEqual(expected);
  });
});
