/*
 * Builds the injected bridge source by filling the page script's placeholders, and builds the
 * short scripts that deliver host events to it. bridge_script copies the template and substitutes
 * the allowed origins as a JSON array. It inserts the handler name, secret and event name as
 * quoted string literals, so quotes or backslashes in them end up escaped. emit_script dispatches
 * the same window event the template listens for. That listener parses the payload string and
 * calls each handler registered through listen.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace orvanta::shell {

namespace {

// Runs at document start, before any page script, so the message channel it captures is
// the real one even if the page later replaces window.webkit.
constexpr std::string_view script_template = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  const origins = @ORIGINS@;
  if (!origins.includes(location.protocol + '//' + location.host)) return;
  if (!channel || window.__ORVANTA_HOST__) return;
  const post = channel.postMessage.bind(channel);
  const secret = @SECRET@;

  const decodeBytes = (base64) => {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
  const invoke = (command, args = {}) =>
    post({ secret, command: String(command), args }).then((text) => {
      const reply = JSON.parse(text);
      if (!reply.ok) throw reply.error;
      return 'bytes' in reply ? decodeBytes(reply.bytes) : reply.value;
    });

  const listeners = new Map();
  window.addEventListener(@EVENT@, (e) => {
    const { event, payload } = e.detail || {};
    const set = listeners.get(event);
    if (!set) return;
    const value = JSON.parse(payload);
    for (const handler of [...set]) handler({ event, payload: value });
  });
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  };

  const host = Object.freeze({
    invoke,
    listen,
    shell: Object.freeze({ open: (url) => invoke('shell.open', { url }).then(() => undefined) }),
    clipboard: Object.freeze({
      writeText: (text) => invoke('clipboard.writeText', { text }).then(() => undefined),
    }),
    process: Object.freeze({
      exit: (code = 0) => invoke('process.exit', { code }),
      relaunch: () => invoke('process.relaunch'),
    }),
    app: Object.freeze({
      getVersion: () => invoke('app.getVersion'),
      getName: () => invoke('app.getName'),
      getIdentifier: () => invoke('app.getIdentifier'),
    }),
    updater: Object.freeze({
      check: () => invoke('updater.check'),
      downloadAndInstall: (onEvent) => {
        const unlisten = onEvent ? listen('updater-progress', (e) => onEvent(e.payload)) : null;
        const done = () => unlisten && unlisten.then((stop) => stop());
        return invoke('updater.downloadAndInstall').finally(done);
      },
    }),
  });
  Object.defineProperty(window, '__ORVANTA_HOST__', { value: host, enumerable: false });

  // Links meant for a new window open in the system browser instead of nowhere.
  document.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link || e.defaultPrevented || link.target !== '_blank') return;
    const href = link.href;
    if (!href || !/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    host.shell.open(href).catch(() => {});
  });
})();
)JS";

std::string js_string(std::string_view text) {
    // A JSON string is a valid script string literal; ASCII-only keeps U+2028 harmless.
    return nlohmann::json(std::string(text)).dump(-1, ' ', true);
}

// Replaces every occurrence of token in place, scanning left to right.
void replace_all(std::string& text, std::string_view token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), value);
        // Resuming after the inserted value keeps a value that itself contains the token from
        // being expanded again, which would loop without end. Replacing @X@ with [@X@] therefore
        // makes exactly one substitution per original occurrence.
        at += value.size();
    }
}

} // namespace

std::string bridge_script(std::string_view secret, const std::vector<std::string>& origins) {
    std::string script(script_template);
    replace_all(script, "@ORIGINS@", nlohmann::json(origins).dump(-1, ' ', true));
    replace_all(script, "@HANDLER@", js_string(bridge_handler_name));
    // The secret is written into the script as a literal and sent back in every invoke message.
    replace_all(script, "@SECRET@", js_string(secret));
    replace_all(script, "@EVENT@", js_string(bridge_event_name));
    return script;
}

// The payload is quoted as a string rather than spliced in as code. A payload {"n":1} for
// updater-progress arrives as the string "{\"n\":1}", which the bridge's listener hands to
// JSON.parse.
std::string emit_script(std::string_view event, std::string_view payload_json) {
    return "window.dispatchEvent(new CustomEvent(" + js_string(bridge_event_name) +
           ", {detail: {event: " + js_string(event) + ", payload: " + js_string(payload_json) +
           "}}))";
}

} // namespace orvanta::shell
