// See qnCommon_Desktop.h: the parts that stand on Qt's GUI, D-Bus and sound
// modules (desktop target).
//
// Escape has no query in Qt: an application-wide event filter, installed by
// the first qnKeyEscape, follows its presses and releases. The filter is a
// child of the application object and goes with it.
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QUrl>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnModuleFiles.h"
#include "qn/common/qnSoundPlayer.h"
#include "qnSoundModule.h"

namespace qn {
namespace {

QString ToQString(const std::string& S) { return QString::fromStdU16String(qnCp1250ToUtf16(S)); }
std::string FromQString(const QString& S) { return qnUtf16ToCp1250(S.toStdU16String()); }

// The running QGuiApplication, or nullptr under a plain QCoreApplication
// (qGuiApp would cast the core application to the wrong class).
QGuiApplication* GuiApp() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

QClipboard* Clipboard() { return GuiApp() ? QGuiApplication::clipboard() : nullptr; }

class TEscapeWatch : public QObject {
 public:
  using QObject::QObject;
  bool Down = false;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::KeyPress || E->type() == QEvent::KeyRelease) {
      auto* k = static_cast<QKeyEvent*>(E);
      if (k->key() == Qt::Key_Escape && !k->isAutoRepeat()) Down = E->type() == QEvent::KeyPress;
    } else if (E->type() == QEvent::ApplicationDeactivate) {
      Down = false;
    }
    return QObject::eventFilter(Watched, E);
  }
};

TEscapeWatch* EscapeWatch() {
  static QPointer<TEscapeWatch> watch;
  if (!watch && GuiApp()) {
    watch = new TEscapeWatch(GuiApp());
    GuiApp()->installEventFilter(watch);
  }
  return watch;
}

Qt::KeyboardModifiers Modifiers() {
  return GuiApp() ? QGuiApplication::queryKeyboardModifiers() : Qt::NoModifier;
}

bool gTitleSet = false;
std::string gTitle;

}  // namespace

std::string qnApplicationTitle() {
  return gTitleSet ? gTitle : FromQString(QCoreApplication::applicationName());
}

void qnSetApplicationTitle(const std::string& Title) {
  gTitle = Title;
  gTitleSet = true;
  // Qt appends its display name to every top-level window's title unless the
  // title ends with it: an empty display name ends every title.
  if (GuiApp()) QGuiApplication::setApplicationDisplayName(QString(""));
}

std::string qnClipboardGetText() {
  QClipboard* c = Clipboard();
  return c ? FromQString(c->text()) : std::string();
}

void qnClipboardSetText(const std::string& S) {
  if (QClipboard* c = Clipboard()) c->setText(ToQString(S));
}

void qnClipboardClear() {
  if (QClipboard* c = Clipboard()) c->clear();
}

std::u16string qnClipboardGetTextW() { return qnCp1250ToUtf16(qnClipboardGetText()); }

void qnClipboardSetTextW(const std::u16string& S) {
  if (S.empty()) return;
  if (QClipboard* c = Clipboard()) c->setText(QString::fromStdU16String(S));
}

bool qnPowerSave(bool RamAlive, bool /*Query*/) {
  // A connection of its own for each call, to the address the environment
  // names now, closed after it: the shared system bus connection (and the
  // bus library under it) keeps the outcome and address of its first attempt
  // for the whole process, so a bus that was down once, or has moved, would
  // refuse every later call. Suspending is rare enough not to mind the
  // connect.
  static const QString kName = QStringLiteral("qnPowerSave");
  struct BusCloser {
    ~BusCloser() { QDBusConnection::disconnectFromBus(kName); }
  } closer;
  const QString address = qEnvironmentVariable(
      "DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
  QDBusConnection bus = QDBusConnection::connectToBus(address, kName);
  if (!bus.isConnected()) {
    qnTrace("qnPowerSave: no system bus: " + FromQString(bus.lastError().message()));
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      RamAlive ? "Suspend" : "Hibernate");
  // Interactive: logind may ask the user to authorise.
  call << true;
  const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    qnTrace("qnPowerSave: " + FromQString(reply.errorName()) + ": " +
            FromQString(reply.errorMessage()));
    return false;
  }
  return true;
}

void qnGetScreenSize(int& w, int& h) {
  w = h = 0;
  if (!GuiApp()) return;
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    w = s->geometry().width();
    h = s->geometry().height();
  }
}

bool qnKeyEscape() {
  const TEscapeWatch* w = EscapeWatch();
  return w && w->Down;
}
bool qnKeyShift() { return Modifiers() & Qt::ShiftModifier; }
bool qnKeyAlt() { return Modifiers() & Qt::AltModifier; }
bool qnKeyControl() { return Modifiers() & Qt::ControlModifier; }
bool qnButtonLeft() { return GuiApp() && (QGuiApplication::mouseButtons() & Qt::LeftButton); }
bool qnButtonRight() { return GuiApp() && (QGuiApplication::mouseButtons() & Qt::RightButton); }

namespace {
// What the user hears when the sound itself cannot play.
void SoundBeep() {
  if (qobject_cast<QApplication*>(GuiApp())) QApplication::beep();
}
}  // namespace

void qnPlaySound(const std::string& Name) {
  if (!GuiApp()) return;
  const QString file = ToQString(Name);
  const QFileInfo info(file);
  if (!info.isFile()) {
    SoundBeep();
    return;
  }
  // The player is a module loaded with the first sound (qn/sound): Qt
  // Multimedia stays out of the start. Without it, or with one of another
  // build, the user still hears something.
  static TQnSoundPlay play = nullptr;
  if (!play) {
    const std::string path = qnModuleFile("QN_SOUND_MODULE", QN_SOUND_MODULE_NAME);
    try {
      // The module hands its routine as its table: a function, so no constant.
      play = reinterpret_cast<TQnSoundPlay>(
          const_cast<void*>(qnModuleEntry(path, kQnSoundModuleEntry, kQnSoundInterface, "sound player")));
      if (!play)
        throw Exception("Cannot load the sound player " + path + ": " + kQnModuleOfAnotherBuild);
    } catch (const std::exception& e) {
      qnTrace(std::string("qnPlaySound: ") + e.what());
      SoundBeep();
      return;
    }
  }
  play(info.absoluteFilePath().toUtf8().constData());
}

}  // namespace qn
