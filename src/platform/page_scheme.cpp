#include "platform/page_scheme.h"

#include <QtCore/QBuffer>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <vector>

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

namespace {

// The request's header `name`, whatever case it came in; empty when absent.
QByteArray header(const QMap<QByteArray, QByteArray>& headers, std::string_view name) {
  const QByteArray wanted(name.data(), static_cast<qsizetype>(name.size()));
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    if (it.key().compare(wanted, Qt::CaseInsensitive) == 0) return it.value();
  return {};
}

// A handed-over argument's bytes, joined from its headers in their order;
// nothing when one of them is missing.
std::optional<std::string> argument_bytes(const QMap<QByteArray, QByteArray>& headers) {
  const QByteArray prefix(kArgumentHeaderPrefix.data(), static_cast<qsizetype>(kArgumentHeaderPrefix.size()));
  std::vector<const QByteArray*> parts;
  std::size_t size = 0;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    if (it.key().left(prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0) continue;
    bool ok = false;
    const qlonglong n = it.key().mid(prefix.size()).toLongLong(&ok);
    if (!ok || n < 0 || n >= headers.size()) return std::nullopt;
    const auto at = static_cast<std::size_t>(n);
    if (at >= parts.size()) parts.resize(at + 1, nullptr);
    if (parts[at] != nullptr) return std::nullopt;
    parts[at] = &it.value();
    size += static_cast<std::size_t>(it.value().size());
  }
  std::string bytes;
  bytes.reserve(size);
  for (const QByteArray* part : parts) {
    if (part == nullptr) return std::nullopt;
    bytes.append(part->constData(), static_cast<std::size_t>(part->size()));
  }
  return bytes;
}

}  // namespace

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // The same origin the navigation rule lets pages show: another port on
  // the same host is another origin, and no page of ours.
  if (!is_own_page_url(url) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  if (is_answer_path(path)) {
    auto piece = take_answer_piece(path, header(job->requestHeaders(), kPageKeyHeader).toStdString());
    if (!piece) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    piece->setParent(job);
    job->reply(QByteArrayLiteral("application/json; charset=utf-8"), piece.release());
    return;
  }
  if (path.starts_with(kArgumentPath)) {
    const QMap<QByteArray, QByteArray> headers = job->requestHeaders();
    auto argument = argument_bytes(headers);
    auto token =
        argument ? keep_argument(header(headers, kPageKeyHeader).toStdString(), std::move(*argument)) : std::nullopt;
    if (!token) return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(*token));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/plain; charset=utf-8"), buffer);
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
