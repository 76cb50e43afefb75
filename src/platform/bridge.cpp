#include "platform/bridge.h"

#include <QtCore/QFile>
#include <QtCore/QFutureInterface>
#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEnginePage>

#include "platform/answer_pickup.h"
#include "platform/memory_trim.h"

namespace corvane::platform {

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

bool is_own_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         url.host() == QLatin1String(kPageHost.data(), kPageHost.size()) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

}  // namespace

// A page's call as the channel waits for its answer.
class BridgeObject::Unanswered : public QFutureInterface<QString> {
 public:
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
    : label_(std::move(label)), page_(page), dispatch_(std::move(dispatch)), poster_(std::move(poster)) {
  // The channel answers a call that returns a future when the future is
  // finished; it recognises one by this conversion.
  static const int registered = qRegisterMetaType<QFuture<QString>>();
  (void)registered;
}

BridgeObject::~BridgeObject() {
  forget_unanswered();
  drop_answers(this);
}

void BridgeObject::forget_unanswered() {
  for (auto& [call, waiting] : unanswered_) waiting->forget();
  unanswered_.clear();
}

void BridgeObject::reset_for_new_document() {
  forget_unanswered();
  subscriptions_.clear();
  drop_answers(this);
}

void BridgeObject::answer(quint64 call, bool ok, std::string utf8) {
  const auto it = unanswered_.find(call);
  if (it == unanswered_.end()) return;
  const std::unique_ptr<Unanswered> waiting = std::move(it->second);
  unanswered_.erase(it);
  if (!ok) return waiting->give(QLatin1Char('!') + QString::fromStdString(utf8));
  if (utf8.size() < kFetchedAnswerBytes) return waiting->give(QLatin1Char('=') + QString::fromStdString(utf8));
  waiting->give(QLatin1Char('@') + keep_answer(this, std::move(utf8)).join(QLatin1Char('\n')));
  // The answer's rows and the blocks it was written from are free by now.
  release_freed_memory_soon();
}

QFuture<QString> BridgeObject::invoke(const QString& invoke_name, const QString& args_json) {
  const bool own = page_ && is_own_origin(page_->url());
  const quint64 call = ++next_call_;
  auto& waiting = unanswered_[call];
  waiting = std::make_unique<Unanswered>();
  QFuture<QString> future = waiting->future();
  auto post_answer = [self = QPointer<BridgeObject>(this), call, poster = std::weak_ptr<MainThreadPoster>(poster_)](
                         bool ok, std::string utf8) {
    auto p = poster.lock();
    if (!p) return;
    p->post([self, call, ok, utf8 = std::move(utf8)]() mutable {
      if (self) self->answer(call, ok, std::move(utf8));
    });
  };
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
  if (!subscriptions_.contains(event)) return;
  emit delivered(QString::fromStdString(event), QString::fromStdString(json_text(payload)));
}

QString qwebchannel_script() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString bridge_bootstrap_script(const std::string& label) {
  static const char* kTemplate = R"JS(
(function () {
  'use strict';
  if (window.__CORVANE_IPC__) return;
  var label = %1;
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
  function send(call) {
    bridge.invoke(call.cmd, call.text, function (answer) { settle(call, answer); });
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
  return QString::fromUtf8(kTemplate).arg(QString::fromStdString(json_text(Json(label))));
}

}  // namespace corvane::platform
