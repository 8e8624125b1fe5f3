// The floor of the program's start-up: a minimal Qt Widgets program that
// shows an empty main window and quits at its first idle moment (the event
// dispatcher about to block for the first time), as the program quits at its
// first idle pass in qn_startup_bench; with "--hold" it stays until killed.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(640, 480);
  window.show();
  // "--hold": the window stays until it is killed (the held memory's peer).
  if (argc > 1 && QByteArray(argv[1]) == "--hold") return app.exec();
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app,
                   &QCoreApplication::quit, Qt::QueuedConnection);
  return app.exec();
}
