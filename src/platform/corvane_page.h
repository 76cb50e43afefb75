// The page of a CORVANE window and its navigation rules: it stays on the
// program's origin, opens no windows and hands nothing to the desktop's URL
// opener (the pages have no outside links), and only the program's pages may
// notify. Its dialogs (alerts, file choosers) carry the program's name, and
// the one file it may write is the one the user picked in its save dialog.
#pragma once

#include "platform/save_target.h"

#include <QtWebEngineCore/QWebEngineFileSystemAccessRequest>
#include <QtWebEngineCore/QWebEnginePage>

namespace corvane::platform {

class CorvanePage : public QWebEnginePage {
 public:
  CorvanePage(QWebEngineProfile* profile, QObject* parent);

  // Loads the window's own page (or `first`, an address of it with a query
  // of its own); the page is brought back to `home` whenever the document
  // ends up anywhere else (about:blank is committed without asking
  // acceptNavigationRequest).
  void load_home(const QUrl& home, const QUrl& first = {});

  // A download this page started (the page's fallback when it has no save
  // picker): saved where the user picks in the save dialog, or dropped.
  void answer_download(QWebEngineDownloadRequest* download);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_types) override;
  void javaScriptAlert(const QUrl& origin, const QString& text) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& text) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString& default_value,
                        QString* result) override;

 private:
  void return_home_if_away(const QUrl& url);
  QString choose_save_file(const QString& suggested_name, const QStringList& accepted_types);
  void answer_file_access(QWebEngineFileSystemAccessRequest request);

  QUrl home_;
  SaveTarget save_target_;
};

}  // namespace corvane::platform
