// Injected by the shell into every page of its own scheme before any page script runs. The shell puts
// the window's label and the run's page defaults in front of this text as
// `const QUORVANE_WINDOW_LABEL = "..."; const QUORVANE_PAGE_DEFAULTS = {...};`.
(() => {
  "use strict";
  if (window.__QUORVANE_IPC__) return;
  const handler = window.webkit.messageHandlers.quorvane;
  const listeners = new Map();  // event name -> Set of handlers
  const channels = new Map();   // channel id -> Channel
  const quitHandlers = new Set();

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd, args: args ?? {} });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
        return answer.ok;
      },
      (error) => { throw String(error && error.message ? error.message : error); },
    );
  }

  function listen(event, callback) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => callback(payload);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function freshChannelId() {
    const word = new Uint32Array(1);
    do crypto.getRandomValues(word); while (word[0] === 0 || channels.has(word[0]));
    return word[0];
  }

  class Channel {
    constructor() {
      Object.defineProperty(this, "id", { value: freshChannelId(), enumerable: true });
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() { return "__QUORVANE_CHANNEL__:" + this.id; }
  }

  const decode = Uint8Array.fromBase64
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
        return bytes;
      };

  // Entry points of the shell's own scripts: ordered batches of channel messages and events.
  const internal = {
    deliver(batch) {
      for (const [id, text] of batch) {
        const channel = channels.get(id);
        if (!channel) continue;
        try { channel.onmessage(decode(text)); } catch (error) { console.error(error); }
      }
    },
    // The shell waits for this (a moment at most) before it ends the program.
    async beforeQuit() {
      await Promise.all([...quitHandlers].map(async (handler) => {
        try { await handler(); } catch (error) { console.error(error); }
      }));
    },
    event(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const callback of [...set]) {
        try { callback(payload); } catch (error) { console.error(error); }
      }
    },
  };

  // Links meant for a new window, or clicked with Ctrl or Shift, go to the system's handler.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((error) => console.error(error));
  });

  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  // `handler` (may return a promise) runs when the user quits, before the program ends.
  function onBeforeQuit(handler) {
    quitHandlers.add(handler);
    return () => quitHandlers.delete(handler);
  }

  define("__QUORVANE_IPC__", { invoke, listen, Channel, onBeforeQuit, windowLabel: QUORVANE_WINDOW_LABEL,
                              defaults: Object.freeze({ ...QUORVANE_PAGE_DEFAULTS }) });
  define("__QUORVANE_IPC_INTERNAL__", internal);
})();
