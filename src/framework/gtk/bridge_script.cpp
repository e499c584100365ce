/*
 * Holds the page-side script of the message bridge and writes a window's label into it. In the
 * script, invoke numbers each request and keeps its promise callbacks in a map until deliver gets
 * the answer with that id; listen and emit are built on invoke and so travel as ordinary commands.
 * listen stores its handler before sending the request, so an event that arrives ahead of the
 * answer still reaches it. Messages with no matching request, channel or listener are dropped. The
 * script does nothing if the bridge already exists or the page has no message handler.
 */
#include "framework/gtk/bridge_script.h"

#include "framework/json.h"

namespace tessarine::framework::gtk {
namespace {

// Messages to native code: {"kind":"invoke","id","cmd","args"} posted to the
// "tessarine" script message handler. Messages from native code, handed to
// __deliver: {"kind":"answer","id","ok","value"},
// {"kind":"channel","channel","message"} and {"kind":"event","event","payload"}.
constexpr std::string_view kBridge = R"js(
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TESSARINE__')) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.tessarine;
  if (!handler) return;
  const postMessage = handler.postMessage.bind(handler);
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextRequest = 1;
  let nextChannel = 1;
  let nextHandler = 1;

  class Channel {
    #id;
    constructor() {
      this.#id = nextChannel++;
      this.onmessage = () => {};
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    toJSON() { return { __channel__: this.#id }; }
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextRequest++;
      let text;
      try {
        text = JSON.stringify({ kind: 'invoke', id: id, cmd: String(command),
                                args: args === undefined || args === null ? {} : args });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        const sent = postMessage(text);
        if (sent && typeof sent.catch === 'function') sent.catch(() => {});
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, fn) {
    const id = nextHandler++;
    let forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, fn);
    const unlisten = () => {
      const current = listeners.get(event);
      if (!current || !current.delete(id)) return;
      if (current.size === 0) listeners.delete(event);
      invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(() => {});
    };
    return invoke('plugin:event|listen', { event: event, handler: id }).then(
      () => unlisten,
      (error) => {
        forEvent.delete(id);
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload }).then(() => undefined);
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload })
        .then(() => undefined);
  }

  function report(error) {
    try { console.error(error); } catch (e) { /* nothing to report to */ }
  }

  function deliver(message) {
    if (message.kind === 'answer') {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (message.ok) waiting.resolve(message.value); else waiting.reject(message.value);
    } else if (message.kind === 'channel') {
      const channel = channels.get(message.channel);
      if (!channel) return;
      try { channel.onmessage(message.message); } catch (e) { report(e); }
    } else if (message.kind === 'event') {
      const forEvent = listeners.get(message.event);
      if (!forEvent) return;
      for (const fn of Array.from(forEvent.values())) {
        try { fn({ event: message.event, payload: message.payload }); } catch (e) { report(e); }
      }
    }
  }

  const bridge = { label: LABEL, invoke: invoke, listen: listen, emit: emit, emitTo: emitTo,
                   Channel: Channel };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.freeze(bridge);
  Object.defineProperty(window, '__TESSARINE__', { value: bridge, writable: false,
                                                   configurable: false, enumerable: false });
})();
)js";

}  // namespace

// Each label needs its own script text: the script freezes the bridge object and defines it as
// neither writable nor configurable, so the page cannot change the label afterwards.
std::string bridge_script(std::string_view label) {
  std::string script(kBridge);
  const std::string placeholder = "LABEL";
  // The search includes the property name so that it hits the value in the bridge object literal.
  // The result is used without a check, so kBridge must keep the exact text "label: LABEL",
  // spacing included; edit both together.
  const auto at = script.find("label: " + placeholder);
  // 7 is the length of "label: ", so the property name stays and only the five letters of the
  // placeholder are replaced. With the label main the script then reads label: "main", the quotes
  // coming from the JSON form.
  script.replace(at + 7, placeholder.size(), script_json(Json(std::string(label))));
  return script;
}

}  // namespace tessarine::framework::gtk
