#include "platform/page_scheme.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#include <spdlog/spdlog.h>

#include "platform/answer_pickup.h"
#include "platform/memory_trim.h"

namespace corvane::platform {

void register_page_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kPageScheme.data(), kPageScheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_own_page_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         url.host() == QLatin1String(kPageHost.data(), kPageHost.size()) && url.port() == -1;
}

PageSchemeHandler::PageSchemeHandler(PageServer serve, std::shared_ptr<MainThreadPoster> poster, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), serve_(std::move(serve)), poster_(std::move(poster)) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kPageHost.data(), kPageHost.size()) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  if (is_answer_path(path)) {
    auto piece = take_answer_piece(path);
    if (!piece) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    piece->setParent(job);
    job->reply(QByteArrayLiteral("application/json; charset=utf-8"), piece.release());
    return;
  }
  QPointer<QWebEngineUrlRequestJob> guarded(job);
  // Decoding a large style sheet or font must not hold up the windows.
  QThreadPool::globalInstance()->start([serve = serve_, poster = poster_, path, guarded] {
    std::optional<ServedPage> served;
    try {
      if (serve) served = serve(path);
    } catch (const std::exception& e) {
      spdlog::warn("[scheme] serving a page file failed: {}", e.what());
    }
    poster->post([guarded, served = std::move(served)]() mutable {
      // Each file is decoded into a fresh buffer and copied once more for the engine.
      release_freed_memory_soon();
      if (!guarded) return;  // the request was cancelled meanwhile
      if (!served) {
        guarded->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
      }
      auto* buffer = new QBuffer(guarded);
      buffer->setData(QByteArray(served->body.data(), static_cast<qsizetype>(served->body.size())));
      buffer->open(QIODevice::ReadOnly);
      guarded->reply(QByteArray::fromStdString(served->media_type), buffer);
    });
  });
}

}  // namespace corvane::platform
