/**
 * The backend replays a deployment's whole message history to every new log-stream
 * connection. After a reconnection the guard lets through only what was not seen yet.
 */
export class ReplayGuard {
  constructor() {
    this.seen = 0;
    this.toSkip = 0;
  }

  /** A new connection of the same stream starts its replay from the first message. */
  reconnected() {
    this.toSkip = this.seen;
    this.seen = 0;
  }

  /** @returns {boolean} whether the message is new */
  accept() {
    this.seen += 1;
    if (this.toSkip === 0) return true;
    this.toSkip -= 1;
    return false;
  }
}
