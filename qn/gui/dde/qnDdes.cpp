// DDE over the D-Bus session bus (see the header).
//
// The server is a virtual object (no meta-object compiler needed) under
// "/ClientCall". It declines the standard "org.freedesktop.DBus." interfaces,
// so that Qt answers introspection and the like itself; every other call but
// Execute(s) gets UnknownMethod. Macros arrive on the main thread, since the
// object lives there.
#include "qn/gui/dde/qnDdes.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QProcess>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/host/qnStds.h"

namespace qn {

namespace {

// Server registration and client call both take path, interface and method from these constants;
// programs that talk to each other need the same values.
const QString kDdePath = QStringLiteral("/ClientCall");
const QString kDdeInterface = QStringLiteral("org.qnclient.Dde");
const QString kDdeMethod = QStringLiteral("Execute");
constexpr int kDdeStartWaitMs = 15000;
// Serves twice in a waiting client call: as the D-Bus timeout of the call itself and as the limit
// of the wait around it.
constexpr int kDdeReplyWaitMs = 30000;

class TQnDdeServerObject : public QDBusVirtualObject {
 public:
  explicit TQnDdeServerObject(TQnDdeMacroHandler Handler) : FHandler(std::move(Handler)) {}

  QString introspect(const QString&) const override {
    // The names are spelled out again here, so a change to the interface or method constant has to
    // be repeated in this text.
    return QStringLiteral(
        "<interface name=\"org.qnclient.Dde\">"
        "<method name=\"Execute\"><arg name=\"macro\" type=\"s\" direction=\"in\"/></method>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override {
    if (Message.interface().startsWith(QStringLiteral("org.freedesktop.DBus."))) return false;
    // D-Bus lets a caller leave out the interface, so an empty one is accepted. The signature test
    // guarantees exactly one string argument, which the code below reads without a further check.
    const bool ours = (Message.interface().isEmpty() || Message.interface() == kDdeInterface) &&
                      Message.member() == kDdeMethod && Message.signature() == QStringLiteral("s");
    if (!ours) {
      Connection.send(Message.createErrorReply(
          QDBusError::UnknownMethod, QStringLiteral("No method %1.%2(%3) on /ClientCall")
                                         .arg(Message.interface(), Message.member(), Message.signature())));
      // True means "handled": the error reply has already gone out, and false would make Qt answer
      // the same call again.
      return true;
    }
    // Every UTF-16 unit takes at least one byte of UTF-8: a text of more
    // units than the limit allows bytes is refused before it is converted.
    const QString text = Message.arguments().value(0).toString();
    std::string macro;
    bool fits = static_cast<size_t>(text.size()) <= kQnDdeMacroLimit;
    if (fits) {
      const QByteArray utf8 = text.toUtf8();
      // The byte size is tested again after conversion: 600,000 two-byte letters pass the unit
      // test above but make 1,200,000 bytes, more than 1 MiB.
      fits = qnDdeDecodeMacro(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), macro);
    }
    if (!fits) {
      Connection.send(Message.createErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Macro over 1 MiB")));
      return true;
    }
    // The sender is answered first: a handler that fails or runs long must
    // not keep it waiting.
    Connection.send(Message.createReply());
    try {
      FHandler(macro);
    } catch (const std::exception& E) {
      // The sender already has its success reply, so a failing handler shows up in the trace
      // alone.
      qnTrace(std::string("DDE handler: ") + E.what());
    }
    return true;
  }

 private:
  TQnDdeMacroHandler FHandler;
};

// Set once both the object and the bus name are registered, so a non-null pointer means a running
// server. gDdeService holds the name as the caller gave it, not the bus name.
std::unique_ptr<TQnDdeServerObject> gDdeServer;
std::string gDdeService;
// Records the attempt, not its success: after a failed connection later calls get nil at once,
// without another try or trace line, until the teardown clears the flag.
bool gDdeBusOpened = false;
std::unique_ptr<QDBusConnection> gDdeBus;

// The shared connection, opened at the first call; nil (after a trace line)
// without a bus.
const QDBusConnection* DdeConnection() {
  if (!gDdeBusOpened) {
    gDdeBusOpened = true;
    auto c = std::make_unique<QDBusConnection>(QDBusConnection::sessionBus());
    if (c->isConnected()) gDdeBus = std::move(c);
    else qnTrace("DDE: no session bus (" + qnStdStr(c->lastError().message()) + ")");
  }
  return gDdeBus.get();
}

bool DdeHasOwner(const QDBusConnection& Connection, const QString& Name) {
  QDBusConnectionInterface* bus = Connection.interface();
  return bus && bus->isServiceRegistered(Name).value();
}

// The name is given up first, so that no new client finds it, then the object is unregistered
// before it is deleted. Clearing the flag lets a later call connect anew.
void DdeServerTeardown() {
  if (gDdeServer && gDdeBus) {
    gDdeBus->unregisterService(QString::fromStdString(qnDdeBusName(gDdeService)));
    gDdeBus->unregisterObject(kDdePath);
  }
  gDdeServer.reset();
  gDdeService.clear();
  gDdeBus.reset();
  gDdeBusOpened = false;
}

}  // namespace

// The limit counts UTF-8 bytes, and a text of exactly that size passes. On false, Macro is left as
// it was.
bool qnDdeDecodeMacro(std::string_view Utf8, std::string& Macro) {
  if (Utf8.size() > kQnDdeMacroLimit) return false;
  Macro = qnCrLfLineBreaks(qnUtf8ToCp1250(Utf8));
  return true;
}

// Maps a service name to a valid bus name, ignoring case: "My App1" gives
// "org.qnclient.dde.my_20app1". A leading digit is escaped because a name element may not start
// with one ("1st" gives "_31st"), and the underscore itself becomes "_5f", so that escapes cannot
// be confused with plain text.
std::string qnDdeBusName(const std::string& Service) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "org.qnclient.dde.";
  const std::string lower = qnLowerCase(Service);
  for (size_t i = 0; i < lower.size(); ++i) {
    const auto b = static_cast<unsigned char>(lower[i]);
    const bool digit = b >= '0' && b <= '9';
    if ((b >= 'a' && b <= 'z') || (digit && i > 0)) {
      name += static_cast<char>(b);
    } else {
      name += '_';
      name += kHex[b >> 4];
      name += kHex[b & 15];
    }
  }
  // 255 is the D-Bus limit for names. The prefix takes 17, leaving 238 characters: 238 plain
  // letters, or 79 bytes that each need a three-character escape. Callers must treat the empty
  // result as failure.
  return name.size() > 255 ? std::string() : name;
}

bool DdeServerInit(const std::string& Service, TQnDdeMacroHandler Handler) {
  // One server per process: a second call succeeds but keeps the first service name and handler,
  // whatever it passes.
  if (gDdeServer) return true;
  if (Service.empty()) return false;
  const std::string busName = qnDdeBusName(Service);
  if (busName.empty()) {
    qnTrace("DDE server " + Service + ": service name too long");
    return false;
  }
  const QDBusConnection* c = DdeConnection();
  if (!c) {
    qnTrace("DDE server " + Service + ": no session bus");
    return false;
  }
  QDBusConnection connection = *c;
  auto server = std::make_unique<TQnDdeServerObject>(std::move(Handler));
  // The object comes before the name: clients wait for the name and call as soon as it appears, so
  // the path must already answer by then.
  if (!connection.registerVirtualObject(kDdePath, server.get(), QDBusConnection::SingleNode)) {
    qnTrace("DDE server " + Service + ": cannot register " + qnStdStr(kDdePath));
    return false;
  }
  if (!connection.registerService(QString::fromStdString(busName))) {
    // The local pointer deletes the object on return, so the connection has to let go of it first.
    connection.unregisterObject(kDdePath);
    qnTrace("DDE server " + Service + ": the name " + busName + " is held by another program");
    return false;
  }
  gDdeServer = std::move(server);
  gDdeService = Service;
  qnTrace("DDE server " + Service + " on " + busName);
  return true;
}

std::string qnDdeServiceName() { return gDdeService; }

// The macro is not run here but left on the desktop form as its pending command. Without a desktop
// form it goes no further than the trace line.
void DesktopDdeMacro(const std::string& Macro) {
  const std::string command = qnTrim(qnCrLfLineBreaks(Macro));
  qnTrace("DDE command: " + command.substr(0, 30) + "...");
  if (TQnDesktopForm* desktop = qnDesktopForm()) desktop->PendingCommand = command;
}

// Finds the service's owner on the bus, starting the program at Path if there is none, then sends
// the macro. With Wait, true means the server acknowledged the macro; without it, merely that the
// message was queued.
bool qnDdeClientCall(const std::string& ServiceName, const std::string& Path, const std::string& Params,
                     const std::string& Message, bool Wait) {
  const std::string busName = qnDdeBusName(ServiceName);
  if (busName.empty()) {
    qnTrace("DDE client " + ServiceName + ": service name too long");
    return false;
  }
  // A macro the server would refuse is not converted and sent at all: its
  // UTF-8 is at least as long as its bytes here.
  if (Message.size() > kQnDdeMacroLimit) {
    qnTrace("DDE client " + ServiceName + ": macro over 1 MiB");
    return false;
  }
  const QDBusConnection* c = DdeConnection();
  if (!c) return false;
  QDBusConnection connection = *c;
  const QString name = QString::fromStdString(busName);
  if (!DdeHasOwner(connection, name)) {
    // An empty Path means the caller wants to reach a running server and start nothing.
    if (Path.empty()) return false;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::absolute(qnNativePath(Path), error);
    if (error) return false;
    // Splits like a command line, with double quotes holding an argument together: -m "a b" gives
    // the two arguments -m and a b.
    const QStringList arguments = QProcess::splitCommand(qnQStr(Params));
    if (!QProcess::startDetached(QString::fromStdString(program.string()), arguments)) {
      qnTrace("DDE client " + ServiceName + ": cannot start " + Path);
      return false;
    }
    const bool started = qnWaitFor("DDE " + ServiceName, true, kDdeStartWaitMs,
                                   [&](bool Cancel, bool& Done, bool& Result, bool&) {
                                     // The new program is ready once it owns the bus name, so that
                                     // is polled. The owner is looked up before Cancel counts, so
                                     // a name that appears in the last round is still a success.
                                     Result = DdeHasOwner(connection, name);
                                     Done = Result || Cancel;
                                   });
    if (!started) return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(name, kDdePath, kDdeInterface, kDdeMethod);
  // Keeps the bus from launching a service by itself; programs are started through Path above.
  call.setAutoStartService(false);
  call << qnQStr(Message);
  if (!Wait) return connection.send(call);
  QDBusPendingCall pending = connection.asyncCall(call, kDdeReplyWaitMs);
  // The result of this wait is not used; the pending call is examined below. Cancelling stops the
  // waiting, not the macro, which may already have reached the server.
  qnWaitFor("DDE " + ServiceName, true, kDdeReplyWaitMs, [&](bool Cancel, bool& Done, bool& Result, bool&) {
    Done = pending.isFinished() || Cancel;
    Result = Done;
  });
  // An error reply, such as an unknown method or a macro over the limit, counts as failure. Since
  // the server answers before it runs its handler, true does not say that the macro succeeded.
  return pending.isFinished() && pending.reply().type() == QDBusMessage::ReplyMessage;
}

namespace {

// Fits the server start to the desktop's hook, which gets no result: a failed start is seen in the
// trace.
void DdesDesktopServerInit(const std::string& Service) { DdeServerInit(Service, DesktopDdeMacro); }

// Installs the hooks without touching the bus; the connection is opened at the first server start
// or client call.
void DdesInitialize() {
  DesktopServices.DdeServerInit = DdesDesktopServerInit;
  StdHooks.DdeClientCall = qnDdeClientCall;
}

void DdesFinalize() {
  DdeServerTeardown();
  DesktopServices.DdeServerInit = nullptr;
  StdHooks.DdeClientCall = nullptr;
}

}  // namespace

const TQnUnit qnDdesUnit = {"qnDdes", DdesInitialize, DdesFinalize};

}  // namespace qn
