// The invoke bridge of one window: the object its page reaches over
// QWebChannel, and the scripts that give the page `window.__CORVANE_IPC__`.
#pragma once

#include "platform/desktop_app.h"
#include "platform/main_thread.h"

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class QWebEnginePage;

namespace corvane::platform {

// Routes a call: (window label, own origin?, invoke name, JSON text of the
// arguments as the page sent it, reply).
using BridgeDispatch = std::function<void(const std::string& label, bool own_origin, const std::string& invoke_name,
                                          const QString& args_json, Reply reply)>;

class BridgeObject : public QObject {
  Q_OBJECT
 public:
  BridgeObject(std::string label, QWebEnginePage* page, BridgeDispatch dispatch,
               std::shared_ptr<MainThreadPoster> poster);
  ~BridgeObject() override;

  // Called by the page. The channel answers the page's call with the
  // future's text once it has one, so an answer reaches the page in one
  // message: "=" and the value's JSON text, "!" and the error text, or "@"
  // and the paths a long answer waits at on the page scheme, one a line, for
  // the page to fetch once each (answer_pickup.h).
  Q_INVOKABLE QFuture<QString> invoke(const QString& invoke_name, const QString& args_json);
  // The same for a call whose argument text the page handed over on the page
  // scheme (answer_pickup.h) and names by its token.
  Q_INVOKABLE QFuture<QString> invoke_handed(const QString& invoke_name, const QString& argument_token);

  // The key this window's pages fetch answers and hand over arguments with;
  // only the bootstrap script given to this window's page holds it.
  const std::string& page_key() const { return page_key_; }

  const std::string& label() const { return label_; }
  // A new document: earlier calls' answers and subscriptions belong to the old one.
  void reset_for_new_document();
  void subscribe(const std::string& event) { subscriptions_.insert(event); }
  void unsubscribe(const std::string& event) { subscriptions_.erase(event); }
  bool listens(const std::string& event) const { return subscriptions_.contains(event); }
  // Sends the event to the page when the page listens to it.
  void deliver(const std::string& event, const Json& payload);

 signals:
  void delivered(const QString& event, const QString& payload_json);

 private:
  class Unanswered;
  // On the main thread: the answer, if the document that asked is still the page's.
  void answer(quint64 call, bool ok, std::string utf8);
  // Lets the channel's waits for the calls not answered yet go, unanswered.
  void forget_unanswered();
  QFuture<QString> dispatch_call(const QString& invoke_name, const QString& args_json);

  std::string label_;
  std::string page_key_;
  QPointer<QWebEnginePage> page_;
  BridgeDispatch dispatch_;
  std::shared_ptr<MainThreadPoster> poster_;
  std::set<std::string> subscriptions_;
  quint64 next_call_ = 0;
  std::map<quint64, std::unique_ptr<Unanswered>> unanswered_;
};

// The page-side bootstrap for the window `label`, whose bridge's key is
// `page_key` (qwebchannel.js is injected before it).
QString bridge_bootstrap_script(const std::string& label, const std::string& page_key);
// The QWebChannel client script shipped with Qt.
QString qwebchannel_script();

std::string json_text(const Json& value);  // invalid UTF-8 is replaced, never thrown on

}  // namespace corvane::platform
