// The page side of the IPC: window.__quillory.
//
// invoke(command, args) posts {cmd, args as JSON text} to the "ipc" message
// handler and gets back the JSON text of {"ok": result} or {"err": failure}
// (text crosses between the processes far more cheaply than an object, both
// ways); it resolves with the result or rejects with the failure (an Error
// object or a text). Callbacks
// registered with transformCallback are how the back end reaches the page
// later (events, menu clicks): it evaluates runCallback(id, payload).
#include "platform/webview/webview.h"

namespace quillory::webview {

std::string_view bridge_script() {
  return R"JS((function () {
  if (window.__quillory) return;
  var callbacks = new Map();
  var nextId = 1;
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(payload);
  }
  function invoke(command, args) {
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (!handler) return Promise.reject('IPC is not available');
    var message;
    try {
      message = { cmd: String(command), args: JSON.stringify(args === undefined || args === null ? {} : args) };
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(message).then(function (text) {
      var reply;
      try {
        reply = typeof text === 'string' ? JSON.parse(text) : text;
      } catch (e) {
        throw 'unreadable reply';
      }
      if (reply && Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
      throw reply && Object.prototype.hasOwnProperty.call(reply, 'err') ? reply.err : 'invalid IPC reply';
    });
  }
  Object.defineProperty(window, '__quillory', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback
    }),
    writable: false,
    configurable: false
  });
})();)JS";
}

}  // namespace quillory::webview
