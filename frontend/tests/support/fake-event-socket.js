/**
 * A stand-in for the API client's EventSocket in page tests: records every socket it
 * creates in `sockets` and lets a test play the server's messages with `emit`.
 * Use inside a `vi.mock` factory of '../src/core/api/event-socket.js'.
 */
export function fakeEventSocketModule(sockets) {
  class FakeSocket {
    constructor(id) {
      this.id = id;
      this.handlers = {};
      this.disconnected = false;
      sockets.push(this);
    }
    on(event, callback) {
      (this.handlers[event] ??= []).push(callback);
    }
    connect() {}
    disconnect() {
      this.disconnected = true;
    }
    emit(event, data) {
      for (const callback of this.handlers[event] ?? []) callback(data);
    }
  }
  return { EventSocket: FakeSocket };
}
