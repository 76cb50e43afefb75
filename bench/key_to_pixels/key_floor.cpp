// The floor for a key's way to the screen: a bare Qt web view of the main
// window's size holding one focused text field, with nothing of the program
// around it, shown as Qt shows it by default. The end-to-end script types into
// it beside the program, under the same engine switches.
#include <QtCore/QCoreApplication>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("key floor"));
  view.resize(1000, 700);
  view.setHtml(
      QStringLiteral("<!doctype html><html><body style=\"margin:40px;font:15px sans-serif\">"
                     "<input autofocus style=\"width:400px;font:inherit;padding:6px\"></body></html>"));
  view.show();
  return app.exec();
}
