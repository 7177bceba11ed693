import { describe, expect, test } from 'vitest';
import { ReplayGuard } from '../src/pages/deploy/rules/replay-guard.js';

/** Feeds connections of a replaying stream; each is the number of messages it delivered. */
function newMessagesPerConnection(connections) {
  const guard = new ReplayGuard();
  return connections.map((delivered, index) => {
    if (index > 0) guard.reconnected();
    let fresh = 0;
    for (let i = 0; i < delivered; i += 1) if (guard.accept()) fresh += 1;
    return fresh;
  });
}

describe('ReplayGuard', () => {
  test.each([
    ['one connection', [5], [5]],
    ['a reconnection replays the history, then continues', [5, 8], [5, 3]],
    ['a connection that drops during its replay', [10, 5, 12], [10, 0, 2]],
    ['a replay that has not caught up when it drops twice', [10, 3, 7, 11], [10, 0, 0, 1]],
  ])('%s', (_, connections, expected) => {
    expect(newMessagesPerConnection(connections)).toEqual(expected);
  });
});
