/**
 * The backend replays a deployment's whole message history to every new log-stream
 * connection. After a reconnection the guard lets through only what was not seen yet,
 * also when a connection drops again before its replay has caught up.
 */
export class ReplayGuard {
  constructor() {
    this.position = 0; // messages of the current connection so far
    this.delivered = 0; // the most messages any connection has delivered
  }

  /** A new connection of the same stream starts its replay from the first message. */
  reconnected() {
    this.position = 0;
  }

  /** @returns {boolean} whether the message is new */
  accept() {
    this.position += 1;
    if (this.position <= this.delivered) return false;
    this.delivered = this.position;
    return true;
  }
}
