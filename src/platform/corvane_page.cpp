#include "platform/corvane_page.h"

#include "platform/desktop_app.h"
#include "platform/page_scheme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>
#include <QtGui/QGuiApplication>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

#include <spdlog/spdlog.h>

#include <optional>

namespace corvane::platform {
namespace {

// A page's dialogs say whose they are with the program's name alone, not
// with the page's address.
QString dialog_title() { return QGuiApplication::applicationDisplayName(); }

// The name filters of a save dialog: the types the page accepts (extensions
// such as ".json" or media types such as "application/json"), or else the
// type of the suggested name; "All Files" comes after them.
QStringList save_filters(const QString& suggested_name, const QStringList& accepted_types, QString* suffix) {
  QMimeDatabase db;
  QStringList globs;
  QString description;
  auto describe = [&](const QMimeType& type) {
    if (description.isEmpty() && type.isValid() && !type.isDefault()) description = type.comment();
  };
  auto add_glob = [&](const QString& glob) {
    if (!glob.isEmpty() && !globs.contains(glob)) globs << glob;
  };
  for (const QString& type : accepted_types) {
    if (type.startsWith(u'.')) {
      add_glob(QStringLiteral("*") + type);
      describe(db.mimeTypeForFile(QStringLiteral("file") + type, QMimeDatabase::MatchExtension));
    } else if (type.contains(u'/') && !type.endsWith(u'*')) {
      const QMimeType mime = db.mimeTypeForName(type);
      describe(mime);
      for (const QString& glob : mime.globPatterns()) add_glob(glob);
    }
  }
  if (globs.isEmpty()) {
    const QString extension = QFileInfo(suggested_name).suffix();
    if (extension.isEmpty()) return {};
    add_glob(QStringLiteral("*.") + extension);
    describe(db.mimeTypeForFile(suggested_name, QMimeDatabase::MatchExtension));
  }
  if (globs.first().startsWith(QStringLiteral("*."))) *suffix = globs.first().mid(2);
  if (description.isEmpty()) description = suffix->toUpper();
  return {description + QStringLiteral(" (") + globs.join(u' ') + u')', QFileDialog::tr("All Files (*)")};
}

// Why the picked place cannot take the file, if it cannot: the engine would
// only fail later, with no word the page could pass on.
std::optional<QString> save_refusal(const QString& path) {
  const QFileInfo info(path);
  QTemporaryFile probe(info.absolutePath() + QStringLiteral("/.corvane-save-XXXXXX"));
  if (!probe.open()) return probe.errorString();
  if (info.exists()) {
    QFile existing(path);
    if (!existing.open(QIODevice::ReadWrite)) return existing.errorString();
  }
  return std::nullopt;
}

// A file: URL or a plain absolute path, as the engine may give either.
QString local_path(const QUrl& url) {
  if (url.isLocalFile()) return url.toLocalFile();
  const QString text = url.toString(QUrl::PreferLocalFile);
  return QDir::isAbsolutePath(text) ? text : QString();
}

}  // namespace

CorvanePage::CorvanePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // The pages link nowhere outside the program: a request for a new window
  // (a script's window.open, a link with a target) opens nothing, here or on
  // the desktop.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [](QWebEngineNewWindowRequest&) { spdlog::warn("[window] refused a new window"); });
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    const bool ours = is_own_page_url(origin) && feature == Notifications;
    setFeaturePermission(origin, feature, ours ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
  // The program's pages may notify from the start, as a desktop program does.
  setFeaturePermission(QUrl(QString::fromLatin1(kPageOrigin.data(), kPageOrigin.size())), Notifications,
                       PermissionGrantedByUser);
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this, &CorvanePage::answer_file_access);
}

bool CorvanePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // A "link click" may be a script's a.click() or location assignment, with
  // no user behind it; nothing is handed to the desktop's URL opener.
  if (is_own_page_url(url)) return true;
  spdlog::warn("[window] refused navigation away from the program's pages");
  return false;
}

void CorvanePage::load_home(const QUrl& home, const QUrl& first) {
  home_ = home;
  connect(this, &QWebEnginePage::urlChanged, this, &CorvanePage::return_home_if_away, Qt::UniqueConnection);
  load(first.isEmpty() ? home_ : first);
}

void CorvanePage::return_home_if_away(const QUrl& url) {
  if (url.isEmpty() || is_own_page_url(url) || home_.isEmpty()) return;
  spdlog::warn("[window] refused navigation away from the program's pages");
  // Queued: the engine is still inside the navigation that got here.
  QMetaObject::invokeMethod(
      this, [this] { load(home_); }, Qt::QueuedConnection);
}

QStringList CorvanePage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                     const QStringList& accepted_types) {
  if (mode != FileSelectSave) return QWebEnginePage::chooseFiles(mode, old_files, accepted_types);
  const QString chosen = choose_save_file(old_files.value(0), accepted_types);
  if (chosen.isEmpty()) return {};
  return {chosen};
}

QString CorvanePage::choose_save_file(const QString& suggested_name, const QStringList& accepted_types) {
  // The folder of the last save in this run, else the user's downloads, else home.
  static QString last_folder;
  QString folder = last_folder;
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  const QString name = QFileInfo(suggested_name).fileName();
  QFileDialog dialog(QWebEngineView::forPage(this), QString(), name.isEmpty() ? folder : QDir(folder).filePath(name));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QString suffix;
  const QStringList filters = save_filters(name, accepted_types, &suffix);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  save_target_.clear();
  if (dialog.exec() != QDialog::Accepted) return {};
  const QString chosen = dialog.selectedFiles().value(0);
  if (chosen.isEmpty()) return {};
  if (auto refusal = save_refusal(chosen)) {
    QMessageBox box(QMessageBox::Warning, dialog_title(),
                    QStringLiteral("%1 cannot be saved there: %2").arg(QFileInfo(chosen).fileName(), *refusal),
                    QMessageBox::Ok, QWebEngineView::forPage(this));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return {};
  }
  last_folder = QFileInfo(chosen).absolutePath();
  save_target_.picked(QFile::encodeName(QFileInfo(chosen).absoluteFilePath()).toStdString());
  return chosen;
}

void CorvanePage::answer_file_access(QWebEngineFileSystemAccessRequest request) {
  // Only the program's own page, and only for the very file the user picked
  // in this page's save dialog: a page never reaches other files or folders.
  const QString path = local_path(request.filePath());
  const bool allowed = is_own_page_url(request.origin()) &&
                       request.handleType() == QWebEngineFileSystemAccessRequest::File && !path.isEmpty() &&
                       save_target_.is_picked(QFile::encodeName(path).toStdString());
  if (!allowed) {
    spdlog::warn("[window] refused a page's request for file access");
    request.reject();
    return;
  }
  if (request.accessFlags() & QWebEngineFileSystemAccessRequest::Write) save_target_.prepare_write();
  request.accept();
}

void CorvanePage::answer_download(QWebEngineDownloadRequest* download) {
  if (download->isSavePageDownload() || !is_own_page_url(url())) return download->cancel();
  const QString chosen = choose_save_file(download->downloadFileName(), {download->mimeType()});
  save_target_.clear();  // a download writes through the engine's own download path, not the save picker's
  if (chosen.isEmpty()) return download->cancel();
  const QFileInfo target(chosen);
  download->setDownloadDirectory(target.absolutePath());
  download->setDownloadFileName(target.fileName());
  connect(download, &QWebEngineDownloadRequest::stateChanged, download,
          [download](QWebEngineDownloadRequest::DownloadState state) {
    if (state == QWebEngineDownloadRequest::DownloadInterrupted)
      spdlog::warn("[window] a download failed: {}", download->interruptReasonString().toStdString());
  });
  download->accept();
}

void CorvanePage::javaScriptAlert(const QUrl&, const QString& text) {
  QMessageBox box(QMessageBox::Information, dialog_title(), text, QMessageBox::Ok, QWebEngineView::forPage(this));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool CorvanePage::javaScriptConfirm(const QUrl&, const QString& text) {
  QMessageBox box(QMessageBox::Question, dialog_title(), text, QMessageBox::Ok | QMessageBox::Cancel,
                  QWebEngineView::forPage(this));
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Ok;
}

bool CorvanePage::javaScriptPrompt(const QUrl&, const QString& text, const QString& default_value, QString* result) {
  bool ok = false;
  const QString answer =
      QInputDialog::getText(QWebEngineView::forPage(this), dialog_title(), text, QLineEdit::Normal, default_value, &ok);
  if (ok && result) *result = answer;
  return ok;
}

}  // namespace corvane::platform
