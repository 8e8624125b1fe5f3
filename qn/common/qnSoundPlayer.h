// What the sound module (qn/sound, the only code that links Qt Multimedia)
// and qnPlaySound share: the module names no symbol of the program.
#pragma once

#include <QtGlobal>

namespace qn {

// Plays the sound file at Path (an absolute path, UTF-8), stopping the
// sound before it.
using TQnSoundPlay = void (*)(const char* Path);

// The module's entry (a TQnModuleEntry, qnModuleFiles.h) answers its
// TQnSoundPlay for kQnSoundInterface only.
inline constexpr const char* kQnSoundModuleEntry = "qnSoundModuleOpen";
// The version of this interface, with the Qt the module is built on (it
// takes the program's application object): raise the number with every
// change of the declarations above.
inline constexpr const char* kQnSoundInterface = "qn sound 2, Qt " QT_VERSION_STR;

}  // namespace qn
