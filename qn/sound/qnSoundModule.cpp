// The sound module: plays a sound file with Qt Multimedia for qnPlaySound,
// which loads this module when it first plays one.
#include <QGuiApplication>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#include <cstring>

#include "qn/common/qnSoundPlayer.h"

namespace {

// One effect object, a child of the application, serves every call.
void Play(const char* Path) {
  static QPointer<QSoundEffect> effect;
  if (!effect) effect = new QSoundEffect(QGuiApplication::instance());
  effect->stop();
  effect->setSource(QUrl::fromLocalFile(QString::fromUtf8(Path)));
  effect->play();
}

}  // namespace

// The module's entry: the player for the interface it was built with, none
// for a program of another build.
extern "C" Q_DECL_EXPORT const void* qnSoundModuleOpen(const char* Interface) {
  return Interface && std::strcmp(Interface, qn::kQnSoundInterface) == 0 ? reinterpret_cast<const void*>(&Play)
                                                                         : nullptr;
}
