// The native side of the IPC: the "ipc" script message handler with reply.
//
// A call is {cmd, args}. The reply object holds references to the message
// reply and its JavaScript context, so a command that finishes later on a
// worker thread can still answer: the answer hops to the main thread first,
// because WebKit may only be touched there. A reply that is never called
// (dropped) answers the page with a failure rather than leaving its promise
// pending for ever.
//
// The "ipc" channel answers with the envelope's JSON text, which the page's
// bridge parses: WebKit hands an object across the process boundary one
// property at a time through the JavaScript API (about 0.2 ms per listed
// image), a string in one piece. For the same reason the bridge sends a
// call's arguments as JSON text, written in the page's own process: a
// picture's bytes as an array of numbers would be rebuilt here as millions
// of JavaScript values and written out again, on the main thread. The text
// is handed on unread. The automation channel answers objects.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log_sink/log_sink.h"
#include "platform/webview/detail/webview_internal.h"
#include "platform/webview/main_loop.h"

namespace quillory::webview {
namespace {

// Lives on the main thread only: created in the signal handler, released in a
// task posted to the main loop.
enum class ReplyForm { text, object };

struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ReplyForm form = ReplyForm::object;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, ReplyForm f)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), form(f) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The same string value as jsc_value_new_string gives (invalid UTF-8 reads
  // as an empty string either way), but an ASCII text, as every reply is
  // unless it holds non-ASCII paths or names, is taken as it is; the C-string
  // form first widens every character to UTF-16 (about 0.1 ms for a page of
  // 50 images, on the main thread).
  JSCValue* new_string(const std::string& text) const {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* js = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return js;
  }

  // `text` is the envelope (see envelope()).
  void answer(const std::string& text) {
    JSCValue* js =
        form == ReplyForm::text ? new_string(text) : jsc_value_new_from_json(context, text.c_str());
    if (js == nullptr) js = jsc_value_new_from_json(context, R"({"err":"unreadable reply"})");
    webkit_script_message_reply_return_value(reply, js);
    g_object_unref(js);
  }
};

// The envelope around the answer's own text, which is not read again. It is
// made on the answering thread: a large answer is copied there, not on the
// main thread.
std::string envelope(const IpcAnswer& answer) {
  const std::string_view value =
      answer.json.empty() ? std::string_view("null") : std::string_view(answer.json);
  std::string text;
  text.reserve(value.size() + 8);
  text.append(answer.ok ? R"({"ok":)" : R"({"err":)").append(value).push_back('}');
  return text;
}

void answer_on_main(std::shared_ptr<PendingReply> pending, const IpcAnswer& answer) {
  post_to_main([pending = std::move(pending), text = envelope(answer)]() mutable {
    pending->answer(text);
    pending.reset();
  });
}

// Shared by the copies of one IpcReply: the first call answers; if every copy
// is dropped unanswered, the page still gets a failure.
struct ReplyState {
  std::shared_ptr<PendingReply> pending;
  std::atomic<bool> done{false};
  ~ReplyState() {
    if (!done.exchange(true)) {
      answer_on_main(std::move(pending),
                     answer_with(false, Json("command was dropped without an answer")));
    }
  }
};

IpcReply make_reply(WebKitScriptMessageReply* reply, JSCValue* message, ReplyForm form) {
  auto state = std::make_shared<ReplyState>();
  state->pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), form);
  return [state](IpcAnswer answer) {
    if (state->done.exchange(true)) return;
    answer_on_main(std::move(state->pending), std::move(answer));
  };
}

// The value as JSON text, as JSON.stringify writes it; empty when it has none.
std::string json_text_of(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return {};
  std::string out(text);
  g_free(text);
  return out;
}

Json message_to_json(JSCValue* message) {
  return Json::parse(json_text_of(message), nullptr, /*allow_exceptions=*/false);
}

// The UTF-8 bytes of a JavaScript string.
std::string string_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return out;
}

// A call is {cmd: name, args: JSON text}. Arguments sent as a value instead
// of text are written as text here; absent ones are the empty object.
struct Call {
  std::string command;
  std::string args_json;
};
std::optional<Call> call_of(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  const auto property = [message](const char* name) {
    return std::unique_ptr<JSCValue, decltype(&g_object_unref)>(
        jsc_value_object_get_property(message, name), &g_object_unref);
  };
  const auto cmd = property("cmd");
  if (!cmd || !jsc_value_is_string(cmd.get())) return std::nullopt;
  Call call{string_of(cmd.get()), "{}"};
  const auto args = property("args");
  if (args && jsc_value_is_string(args.get())) {
    call.args_json = string_of(args.get());
  } else if (args && !jsc_value_is_undefined(args.get())) {
    call.args_json = json_text_of(args.get());
  }
  return call;
}

CallOrigin origin_of(Window::Impl& impl) {
  const char* uri = webkit_web_view_get_uri(impl.view);
  const bool local = uri != nullptr && std::string_view(uri).starts_with("app://localhost/");
  return {impl.options.config.label, local};
}

// The automation channel's message is its own argument object.
gboolean on_automation(WebKitUserContentManager*, JSCValue* message,
                       WebKitScriptMessageReply* reply, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  impl.options.automation_ipc("", message_to_json(message), origin_of(impl),
                              make_reply(reply, message, ReplyForm::object));
  return TRUE;
}

gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  const IpcCallHandler& handler = impl.options.ipc;
  IpcReply answer = make_reply(reply, message, ReplyForm::text);
  std::optional<Call> call = call_of(message);
  if (!call) {
    answer(answer_with(false, Json("invalid IPC message")));
    return TRUE;
  }
  try {
    handler(call->command, std::move(call->args_json), origin_of(impl), answer);
  } catch (const std::exception& e) {
    platform_log::report(platform_log::Level::error,
                         "command " + call->command + " threw: " + e.what());
    answer(answer_with(false, Json("internal error")));
  }
  return TRUE;
}

}  // namespace

void register_ipc(Window::Impl& impl) {
  webkit_user_content_manager_register_script_message_handler_with_reply(impl.content, "ipc",
                                                                         nullptr);
  g_signal_connect(impl.content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc),
                   &impl);
  if (impl.options.automation && impl.options.automation_ipc) {
    webkit_user_content_manager_register_script_message_handler_with_reply(impl.content,
                                                                           "automation", nullptr);
    g_signal_connect(impl.content, "script-message-with-reply-received::automation",
                     G_CALLBACK(on_automation), &impl);
  }
  WebKitUserScript* script = webkit_user_script_new(
      std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl.content, script);
  webkit_user_script_unref(script);
}

}  // namespace quillory::webview
