/*
 * Connects a page's script to the native side: calls come in over the web channel, go to a
 * dispatch function and are answered through futures, and events go out as a signal. Each call
 * gets a number under which its future waits; the reply may be made on any thread, but is posted
 * to the main thread, where the number is looked up and the future finished. A new document
 * forgets the waiting calls, so a late reply finds no number and is dropped. Long texts bypass the
 * channel in both directions through the pickup store, under the page's key. The bootstrap script
 * at the end is the page's half of the same protocol, and the two must change together.
 */
#include "platform/bridge.h"

#include <QtCore/QFile>
#include <QtCore/QFutureInterface>
#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEnginePage>

#include "platform/answer_pickup.h"
#include "platform/memory_trim.h"

namespace corvane::platform {

// Bytes that are not valid UTF-8 become replacement characters; with the library's default
// handling dump would throw on them, and a call whose answer held one would go unanswered. The
// indent of -1 keeps the text on one line.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// Scheme and host must match exactly, and the URL may carry neither a port (-1 means none was
// given) nor user information.
bool is_own_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         url.host() == QLatin1String(kPageHost.data(), kPageHost.size()) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

}  // namespace

// A page's call as the channel waits for its answer.
class BridgeObject::Unanswered : public QFutureInterface<QString> {
 public:
  // The future has to count as started before the channel gets it, and it stays unfinished until
  // give is called.
  Unanswered() { reportStarted(); }
  void give(const QString& text) {
    reportResult(text);
    reportFinished();
  }
  // The channel's wait is let go without its running: the call's number on
  // the channel belongs to a document that is gone, and the next document's
  // channel numbers its own calls from the start again.
  void forget() { cleanContinuation(); }
};

BridgeObject::BridgeObject(std::string label, QWebEnginePage* page, BridgeDispatch dispatch,
                           std::shared_ptr<MainThreadPoster> poster)
    : label_(std::move(label)),
      page_key_(open_page_key()),
      page_(page),
      dispatch_(std::move(dispatch)),
      poster_(std::move(poster)) {
  // The channel answers a call that returns a future when the future is
  // finished; it recognises one by this conversion.
  static const int registered = qRegisterMetaType<QFuture<QString>>();
  (void)registered;
}

// The waiting calls are let go while the map still owns them, so destroying the futures cannot run
// a continuation of the channel. The key is closed afterwards, which also drops pieces and
// arguments the page never took.
BridgeObject::~BridgeObject() {
  forget_unanswered();
  close_page_key(page_key_);
}

void BridgeObject::forget_unanswered() {
  for (auto& [call, waiting] : unanswered_) waiting->forget();
  unanswered_.clear();
}

// The key stays open, as the page's next document uses the same one; just what was kept under it
// goes. next_call_ is deliberately left running: if it started again at 1, a late reply to the old
// document's call 1 would answer the new document's call 1.
void BridgeObject::reset_for_new_document() {
  forget_unanswered();
  subscriptions_.clear();
  drop_kept(page_key_);
}

// Finishes the call's future with one text whose first character tells the page how to read the
// rest: "!" an error, "=" the JSON itself, "@" the paths to fetch it from. The script's settle
// reads the same three marks.
void BridgeObject::answer(quint64 call, bool ok, std::string utf8) {
  const auto it = unanswered_.find(call);
  // Not an error: the document that made the call has been replaced since.
  if (it == unanswered_.end()) return;
  // The entry leaves the map before the future is finished, because finishing it runs the
  // channel's continuation at once, and nothing that continuation sets off should find the call
  // still waiting.
  const std::unique_ptr<Unanswered> waiting = std::move(it->second);
  unanswered_.erase(it);
  if (!ok) return waiting->give(QLatin1Char('!') + QString::fromStdString(utf8));
  // The limit is in UTF-8 bytes: 65535 still go inline, 65536 are fetched. Errors were returned
  // above and go inline at any length.
  if (utf8.size() < kFetchedAnswerBytes) return waiting->give(QLatin1Char('=') + QString::fromStdString(utf8));
  // Two pieces give "@", the first path, a line feed and the second path; the script splits at the
  // line feeds and joins the fetched texts in that order.
  waiting->give(QLatin1Char('@') + keep_answer(page_key_, std::move(utf8)).join(QLatin1Char('\n')));
  // The answer's rows and the blocks it was written from are free by now.
  release_freed_memory_soon();
}

QFuture<QString> BridgeObject::invoke(const QString& invoke_name, const QString& args_json) {
  return dispatch_call(invoke_name, args_json);
}

// Taking the argument uses up its token, so a second call with the same one is refused. A refusal
// is a future that is already finished: it never enters unanswered_ and dispatch_ is not called.
QFuture<QString> BridgeObject::invoke_handed(const QString& invoke_name, const QString& argument_token) {
  auto argument = take_argument(page_key_, argument_token.toStdString());
  if (!argument) {
    QFutureInterface<QString> refused;
    refused.reportStarted();
    refused.reportResult(QStringLiteral("!invalid arguments: the handed-over argument is gone"));
    refused.reportFinished();
    return refused.future();
  }
  return dispatch_call(invoke_name, QString::fromStdString(*argument));
}

// Registers the call, wraps the way back into a Reply and passes both on to dispatch_. The future
// is returned at once, whether or not the reply has been made.
QFuture<QString> BridgeObject::dispatch_call(const QString& invoke_name, const QString& args_json) {
  // The origin is read at the time of the call, since the page may have navigated since the bridge
  // was made. A foreign origin is not refused here; dispatch_ gets the result and decides.
  const bool own = page_ && is_own_origin(page_->url());
  const quint64 call = ++next_call_;
  auto& waiting = unanswered_[call];
  waiting = std::make_unique<Unanswered>();
  // The future shares its state with the entry, so it remains valid after answer has taken the
  // entry out of the map and destroyed it.
  QFuture<QString> future = waiting->future();
  // A reply can outlive the bridge and the poster, so it owns neither. The poster is locked on the
  // replying thread, and the reply is dropped if it is gone; self is tested inside the posted
  // function, on the main thread, so the bridge cannot be destroyed between the test and the call.
  auto post_answer = [self = QPointer<BridgeObject>(this), call, poster = std::weak_ptr<MainThreadPoster>(poster_)](
                         bool ok, std::string utf8) {
    auto p = poster.lock();
    if (!p) return;
    p->post([self, call, ok, utf8 = std::move(utf8)]() mutable {
      if (self) self->answer(call, ok, std::move(utf8));
    });
  };
  // There are two ways to reply: with a value or error, written out in the first function, or with
  // JSON text that is already written, which the second passes on unchanged as a success.
  Reply reply(
      [post_answer](std::expected<Json, std::string> result) {
    // Answers may come from any thread; the page is reached on the main thread
    // only. The answer is written out where it was made, so a large one (a
    // whole backup) does not hold up the windows while it is.
    const bool ok = result.has_value();
    std::string utf8 = ok ? json_text(*result) : std::move(result.error());
    result = std::unexpected(std::string());  // written out: let the value go before it is sent
    post_answer(ok, std::move(utf8));
      },
      [post_answer](std::string json) { post_answer(true, std::move(json)); });
  dispatch_(label_, own, invoke_name.toStdString(), args_json, std::move(reply));
  return future;
}

void BridgeObject::deliver(const std::string& event, const Json& payload) {
  // Tested before the payload is written out, so an event nobody subscribed to costs no JSON.
  if (!subscriptions_.contains(event)) return;
  emit delivered(QString::fromStdString(event), QString::fromStdString(json_text(payload)));
}

// Gives an empty string when the resource cannot be opened. The bootstrap's connect uses the
// QWebChannel constructor this script defines, so this one has to run first.
QString qwebchannel_script() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString bridge_bootstrap_script(const std::string& label, const std::string& page_key) {
  // %1 to %6 are filled in below; no other percent sign followed by a digit may appear in the
  // script, or it would be taken for a placeholder. Calls made before the channel is up wait in
  // queued, and those made during a hand-over wait in waiting, so both drain in call order. A
  // handed-over argument of 150000 bytes travels in three headers of 65536, 65536 and 18928 bytes,
  // if no cut falls beside a space or tab.
  static const char* kTemplate = R"JS(
(function () {
  'use strict';
  if (window.__CORVANE_IPC__) return;
  var label = %1;
  var key = %2;
  var nextListener = 1;
  var queued = [];
  var listeners = new Map();
  var bridge = null;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
      var call = { cmd: String(cmd), text: text, resolve: resolve, reject: reject };
      // Calls keep their order: those made before the channel is up go first.
      if (bridge) send(call); else queued.push(call);
    });
  }
  // A long argument is handed over on the page scheme first, its UTF-8
  // bytes in request headers, and the call names it by the token that
  // comes back: the channel's own messages are taken in on the native
  // side's main thread, which puts the frames in the windows, and a long
  // one held them up. The calls after it wait for it, to keep their order.
  var LONG_ARGUMENT = 65536;
  var waiting = [], handing = false, nextHandOver = 0;
  function send(call) {
    if (handing) { waiting.push(call); return; }
    var answered = function (answer) { settle(call, answer); };
    var bytes = call.text.length >= LONG_ARGUMENT ? utf8Bytes(call.text) : null;
    if (bytes === null) { bridge.invoke(call.cmd, call.text, answered); return; }
    handing = true;
    handOver(bytes, function (token) {
      // Not handed over (refused, or too long for a request): over the channel.
      if (token) bridge.invoke_handed(call.cmd, token, answered); else bridge.invoke(call.cmd, call.text, answered);
      handing = false;
      while (!handing && waiting.length > 0) send(waiting.shift());
    });
  }
  function utf8Bytes(text) {
    try { return unescape(encodeURIComponent(text)); } catch (e) { return null; }
  }
  // In headers of about HEADER_BYTES each: the engine copies each header
  // several times on its way, and a block this small comes from the
  // allocator's free room, while a larger one is mapped afresh and unmapped
  // each time. A header's value loses the spaces and tabs at its ends, so
  // none is cut next to one (the text itself starts and ends with neither).
  var HEADER_BYTES = %6;
  function blank(bytes, at) { var c = bytes.charCodeAt(at); return c === 32 || c === 9; }
  function handOver(bytes, done) {
    var xhr = new EngineXhr();
    try {
      xhr.open('GET', '%3' + (++nextHandOver));
      xhr.setRequestHeader('%4', key);
      for (var at = 0, n = 0; at < bytes.length; n++) {
        var end = Math.min(bytes.length, at + HEADER_BYTES);
        while (end < bytes.length && (blank(bytes, end - 1) || blank(bytes, end))) end++;
        xhr.setRequestHeader('%5' + n, bytes.slice(at, end));
        at = end;
      }
    } catch (e) { done(null); return; }
    xhr.onloadend = function () { done(xhr.status === 200 && xhr.responseText ? xhr.responseText : null); };
    xhr.send();
  }
  // The answer comes as one text: "=" and the value's JSON, "!" and the
  // error text, or "@" and the paths a long answer waits at, one a line.
  function settle(call, answer) {
    if (typeof answer !== 'string' || answer === '') { call.reject('invalid reply: no answer'); return; }
    var kind = answer.charAt(0);
    if (kind === '!') { call.reject(answer.slice(1)); return; }
    if (kind === '@') { fetchAnswer(call, answer.slice(1).split('\n')); return; }
    resolveJson(call, answer.slice(1));
  }
  function resolveJson(call, text) {
    var value;
    try { value = JSON.parse(text); } catch (e) { call.reject('invalid reply: ' + e); return; }
    call.resolve(value);
  }
  // A long answer waits on the page scheme in pieces, to be fetched once
  // each, all at once, and joined in order.
  var EngineXhr = window.XMLHttpRequest;
  function fetchAnswer(call, paths) {
    var texts = new Array(paths.length), left = paths.length, lost = false;
    paths.forEach(function (path, i) {
      var xhr = new EngineXhr();
      xhr.open('GET', path);
      xhr.setRequestHeader('%4', key);
      xhr.onloadend = function () {
        if (xhr.status === 200) texts[i] = xhr.responseText; else lost = true;
        if (--left > 0) return;
        if (lost) { call.reject('invalid reply: the answer could not be fetched'); return; }
        resolveJson(call, texts.length === 1 ? texts[0] : texts.join(''));
      };
      xhr.send();
    });
  }
  function deliver(name, text) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    var payload = null;
    try { payload = JSON.parse(text); } catch (e) { return; }
    Array.from(handlers.values()).forEach(function (h) {
      try { h(name, payload); } catch (e) { console.error(e); }
    });
  }
  function addListener(name, handler) {
    var id = nextListener++;
    var handlers = listeners.get(name);
    if (!handlers) { handlers = new Map(); listeners.set(name, handlers); }
    handlers.set(id, handler);
    return id;
  }
  function removeListener(name, id) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    handlers.delete(id);
    if (handlers.size === 0) listeners.delete(name);
  }
  Object.defineProperty(window, '__CORVANE_IPC__', {
    value: Object.freeze({ label: label, invoke: invoke, addListener: addListener, removeListener: removeListener }),
    writable: false, configurable: false, enumerable: false
  });

  function connect() {
    if (bridge || typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var b = channel.objects.corvane;
      b.delivered.connect(deliver);
      bridge = b;
      queued.splice(0).forEach(send);
    });
    return true;
  }
  if (!connect()) document.addEventListener('DOMContentLoaded', connect, { once: true });

  // This engine's fetch refuses every scheme but http and https, whatever the
  // scheme's registration says, while XMLHttpRequest serves our own. Reads of
  // the page's own files through fetch go the same way.
  var engineFetch = window.fetch;
  window.fetch = function (input, init) {
    var request;
    try { request = new Request(input, init); } catch (e) { return engineFetch.apply(this, arguments); }
    if (new URL(request.url).protocol !== location.protocol || request.method !== 'GET') {
      return engineFetch.apply(this, arguments);
    }
    // The caller's own signal: the request's copy of it would keep every
    // request made with one long-lived signal reachable.
    var signal = init && init.signal !== undefined ? init.signal : (input instanceof Request ? input.signal : null);
    function aborted() { return new DOMException('The user aborted a request.', 'AbortError'); }
    return new Promise(function (resolve, reject) {
      if (signal && signal.aborted) { reject(aborted()); return; }
      var xhr = new XMLHttpRequest();
      function onAbort() { xhr.abort(); }
      xhr.open('GET', request.url);
      xhr.responseType = 'arraybuffer';
      xhr.onload = function () {
        var type = xhr.getResponseHeader('Content-Type');
        resolve(new Response(xhr.response, {
          status: xhr.status || 200,
          headers: type ? { 'Content-Type': type } : {}
        }));
      };
      xhr.onerror = function () { reject(new TypeError('Failed to fetch')); };
      xhr.onabort = function () { reject(aborted()); };
      xhr.onloadend = function () { if (signal) signal.removeEventListener('abort', onAbort); };
      if (signal) signal.addEventListener('abort', onAbort);
      xhr.send();
    });
  };

  // Drag regions: a primary-button press on an element that carries the
  // attribute itself moves the window; a double click toggles maximised.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (!t || typeof t.hasAttribute !== 'function' || !t.hasAttribute('data-corvane-drag-region')) return;
    e.preventDefault();
    var cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(cmd, {}).catch(function () {});
  }, true);
})();
)JS";
  const auto latin1 = [](std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  };
  // All six values go in through one arg call, which replaces them in a single pass: a label
  // containing "%2" stays as it is, where chained calls would put the key into it. The label and
  // key are written as JSON, so they arrive as quoted script strings with their special characters
  // escaped; the others land inside quotes, or as a bare number, in the template.
  return QString::fromUtf8(kTemplate).arg(QString::fromStdString(json_text(Json(label))),
                                          QString::fromStdString(json_text(Json(page_key))), latin1(kArgumentPath),
                                          latin1(kPageKeyHeader), latin1(kArgumentHeaderPrefix),
                                          QString::number(kArgumentHeaderBytes));
}

}  // namespace corvane::platform
