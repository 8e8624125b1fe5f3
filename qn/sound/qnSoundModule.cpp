// The sound module: plays a sound file with Qt Multimedia for qnPlaySound,
// which loads this module when it first plays one.
#include <QGuiApplication>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

// Plays the file (an absolute path), stopping the sound before it; one
// effect object, a child of the application, serves every call.
extern "C" Q_DECL_EXPORT void qnSoundModulePlay(const char* Path) {
  static QPointer<QSoundEffect> effect;
  if (!effect) effect = new QSoundEffect(QGuiApplication::instance());
  effect->stop();
  effect->setSource(QUrl::fromLocalFile(QString::fromUtf8(Path)));
  effect->play();
}
