// See qnDatobots.h. This file holds the connection's life, its properties,
// connecting, status reports, the timer and the request handlers; the packet
// writer and reader are in qnDatobots_Packets.cpp.
#include "qn/net/qnDatobots.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnVolumes.h"
#include "qn/host/qnStds.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/net/qnDatobotSockets.h"

namespace qn {

TQnDatobotTiming DatobotTiming;

// The main thread's side of the socket thread and the timer: runs the
// connection's timer period and takes its reports as they arrive. When the
// connection is freed from inside one of these calls, the pump is detached
// and freed later by the event loop, since Qt is still inside its signal.
class TQnDatobotPump : public QObject {
 public:
  TQnDatobotPump(TQnDatobot* Owner, int ReportHandle, int TimerMs)
      : FOwner(Owner), FTimer(this), FNotifier(ReportHandle, QSocketNotifier::Read, this) {
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Call(&TQnDatobot::TimerTick); });
    QObject::connect(&FNotifier, &QSocketNotifier::activated, this, [this] { Call(&TQnDatobot::ProcessReports); });
    FTimer.start(TimerMs);
  }

  // One more reading pass, queued for the event loop (once, however often
  // asked before it runs).
  void QueueReading() {
    if (FReadingQueued) return;
    FReadingQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          FReadingQueued = false;
          Call(&TQnDatobot::QueuedReading);
        },
        Qt::QueuedConnection);
  }

  void Detach() {
    FOwner = nullptr;
    FTimer.stop();
    FNotifier.setEnabled(false);
  }

 private:
  void Call(void (TQnDatobot::*Member)()) {
    TQnDatobot* owner = FOwner;
    if (!owner) return;
    ++owner->FCallbackDepth;
    try {
      (owner->*Member)();
    } catch (const std::exception& e) {
      // Nothing may escape into the event loop.
      if (FOwner) owner->WriteTrace(0, e.what());
    }
    if (FOwner) --owner->FCallbackDepth;
  }

  TQnDatobot* FOwner;
  QTimer FTimer;
  QSocketNotifier FNotifier;
  bool FReadingQueued = false;
};

namespace {

constexpr const char* kDefaultCertPassword = "pelrodvisna";

std::vector<TQnDatobot*>& Datobots() {
  static std::vector<TQnDatobot*> list;
  return list;
}

// The declarers of the functions other units add to the script unit.
std::vector<TQnDatobotFunctions>& DatobotFunctions() {
  static std::vector<TQnDatobotFunctions> list;
  return list;
}

// The request number handed out last by any connection.
int32_t gLastRequestId = 0;

// A status text as one trace line: each paragraph mark of the preview
// continues on an indented line.
std::string StatusPreview(const std::string& Text) {
  std::string out;
  for (char c : qnStringPreview(Text, 256)) {
    if (c == '\xB6') out += "\r\n\t\t+ ";
    else out += c;
  }
  return out;
}

const std::shared_ptr<const std::string>& NoStatusText() {
  static const auto text = std::make_shared<const std::string>();
  return text;
}

const std::string& UnreachableText() {
  static const std::string text = qnUtf8ToCp1250(" není dostupný [");
  return text;
}

}  // namespace

QN_DEFINE_CLASS_PROPS(TQnDatobot,
                      qnProp<&TQnDatobot::Active, &TQnDatobot::SetActive>("Active"),
                      qnProp<&TQnDatobot::RxBytes, &TQnDatobot::SetRxBytes>("RxBytes"),
                      qnProp<&TQnDatobot::RxRealBytes, &TQnDatobot::SetRxRealBytes>("RxRealBytes"),
                      qnProp<&TQnDatobot::TxBytes, &TQnDatobot::SetTxBytes>("TxBytes"),
                      qnProp<&TQnDatobot::Connected, &TQnDatobot::SetConnected>("Connected"),
                      qnProp<&TQnDatobot::Address, &TQnDatobot::SetAddress>("Address"),
                      qnProp<&TQnDatobot::Port, &TQnDatobot::SetPort>("Port"),
                      qnProp<&TQnDatobot::CertPath, &TQnDatobot::SetCertPath>("CertPath"),
                      qnProp<&TQnDatobot::CertPassword, &TQnDatobot::SetCertPassword>("CertPassword"),
                      qnProp<&TQnDatobot::Simple, &TQnDatobot::SetSimple>("Simple"),
                      qnProp<&TQnDatobot::Trace, &TQnDatobot::SetTrace>("Trace"),
                      qnProp<&TQnDatobot::TimeDelta>("TimeDelta"),
                      qnProp<&TQnDatobot::NewId>("NewId"),
                      qnProp<&TQnDatobot::Timeout, &TQnDatobot::SetTimeout>("Timeout"),
                      qnProp<&TQnDatobot::OnEvent, &TQnDatobot::OnEvent>("OnEvent"),
                      qnProp<&TQnDatobot::OnPacket, &TQnDatobot::OnPacket>("OnPacket"),
                      qnProp<&TQnDatobot::Status>("Status"),
                      qnProp<&TQnDatobot::StatusText>("StatusText"));
QN_DEFINE_CLASS(TQnDatobotHandler);
QN_DEFINE_CLASS(TSimpleDatobot);

// ---- Life ------------------------------------------------------------------

TQnDatobot::TQnDatobot(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FTiming(DatobotTiming), FTimeDelta(kDatobotTimeUnknown), FStatusText(NoStatusText()) {
  if (!FTiming.TickCount) FTiming.TickCount = &qnTickCount;
  // The socket's "TX" lines follow the level alone, from whichever thread
  // wrote: asking the window system for the keys on every send is dear.
  FSocket = std::make_unique<TQnDatobotSocket>(FTiming.TickCount, FTiming.ReadWaitMs, [this](const std::string& Line) {
    if (FTrace.load() >= 4) WriteTrace(4, Line);
  });
  FSocket->SetTimeout(FTimeout);
  FPump = new TQnDatobotPump(this, FSocket->ReportHandle(), FTiming.TimerMs);
  FLastReceived = FLastSend = Now();
  Datobots().push_back(this);
}

TQnDatobot::~TQnDatobot() {
  if (FPump) {
    FPump->Detach();
    if (FCallbackDepth > 0) FPump->deleteLater();
    else delete FPump;
    FPump = nullptr;
  }
  // The thread goes first: nothing may still write into what follows.
  FSocket.reset();
  while (!FHandlers.empty()) delete FHandlers.back();
  auto& list = Datobots();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

uint32_t TQnDatobot::Now() const { return FTiming.TickCount(); }

// ---- Properties ------------------------------------------------------------

bool TQnDatobot::Active() const { return FActive && !IsDestroying(); }

void TQnDatobot::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  SetConnected(Value);
}

bool TQnDatobot::Connected() const { return FSocket->Connected(); }

void TQnDatobot::SetConnected(bool Value) {
  if (Value == Connected()) return;
  if (Value) Connect();
  else Disconnect();
}

void TQnDatobot::SetAddress(const std::string& Value) {
  SetActive(false);
  FAddress = Value;
}

void TQnDatobot::SetPort(const std::string& Value) {
  SetActive(false);
  FPort = Value;
}

int32_t TQnDatobot::Trace() const { return FTrace.load(); }
void TQnDatobot::SetTrace(int32_t Value) { FTrace.store(Value); }

int32_t TQnDatobot::NewId() {
  gLastRequestId = ++FRequestCounter;
  return FRequestCounter;
}

void TQnDatobot::SetTimeout(int32_t Value) {
  SetActive(false);
  FTimeout = std::max<int32_t>(Value, 100);
  FSocket->SetTimeout(FTimeout);
  FSocket->ResetStatusTime();
}

void TQnDatobot::SendData(const std::string& S) { SendBytes(S); }

void TQnDatobot::SendBytes(std::string Bytes) {
  FSocket->Send(std::move(Bytes), [this](const std::shared_ptr<const std::string>& B) { return ReportWriteHere(B); });
}

bool TQnDatobot::ReportWriteHere(const std::shared_ptr<const std::string>& Bytes) {
  if (!qnIsMainThread() || OnEvent.Assigned() || FTrace.load() > 0 || FReportsDepth > 0 || IsDestroying())
    return false;
  FStatus = qneWrite;
  FStatusText = Bytes;
  return true;
}

void TQnDatobot::ResetTimeout() { FSocket->ResetStatusTime(); }

bool TQnDatobot::WaitSent(int TimeoutMs) { return FSocket->WaitSent(TimeoutMs); }

void TQnDatobot::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  // The types of the published Status and OnPacket; an event type is
  // declared as TNotifyEvent is, so that a script procedure can be assigned.
  R.RegisterEnumType("TQnDatobotStatus", TQnEnumTraits<TQnDatobotStatus>::Info, qneResolving, qneTimeout);
  R.RegisterType("TQnOnPacket",
                 "procedure (Sender: TObject; Id: Integer; Last: Boolean; Binary: Boolean; ResultValue: String; "
                 "ErrorValue: String)");
  R.RegisterMethod("procedure SendData(const S: String);", ScMethod<&TQnDatobot::SendData>);
  R.RegisterMethod("procedure SendPacket(Id: Cardinal; Compression: Byte; const Data: String; Flags: Byte);",
                   ScMethod<&TQnDatobot::SendPacket>);
  R.RegisterMethod("procedure ResetTimeout;", ScMethod<&TQnDatobot::ResetTimeout>);
  for (TQnDatobotFunctions declare : DatobotFunctions()) declare(R);
}

void TQnDatobot::WriteTrace(int Level, const std::string& Text) const {
  // The key state is the window system's and is asked on the main thread
  // only; the socket thread's lines follow the level alone.
  if (FTrace.load() < Level && !(qnIsMainThread() && qnStdKeysShiftAltControl())) return;
  qnTrace(std::to_string(Level) + " - " + qnHideSecrets(Text));
}

// ---- Connecting ------------------------------------------------------------

void TQnDatobot::Connect() {
  qnTrace("Connecting...");
  // What the previous stream reported comes before the new one's statuses.
  ProcessReports();
  int32_t port = 0;
  if (!qnTryStrToInt(FPort, port)) port = 0;
  // A negative port asks for TLS; it is kept on every failure, so a failed
  // TLS connection is never retried in clear.
  const bool tls = port < 0;
  const int64_t absPort = port < 0 ? -static_cast<int64_t>(port) : port;
  const std::string prefix = tls ? "SSL connection error" : "Connection error";
  std::string message;
  int code = 0;
  bool timedOut = false;
  try {
    TQnTlsSettings settings;
    if (tls) {
      std::string base = FCertPath;
      if (base.empty()) {
        if (qnInternalWsPort() == 0)
          throw Exception("No certificate path, and the local content server is not running");
        base = qnInternalWs() + "/certificates/certificate";
      }
      base = qnChangeFileExt(base, "");
      settings.RootPem = qnLoadDocument(base + ".root.pem", false);
      settings.CertPem = qnLoadDocument(base + ".cert.pem", false);
      settings.KeyPem = qnLoadDocument(base + ".key.pem", false);
      settings.Password = FCertPassword.empty() ? kDefaultCertPassword : FCertPassword;
    }
    FSocket->Connect(FAddress, static_cast<int>(absPort), tls ? &settings : nullptr, FTimeout,
                     [this](TQnDatobotStatus S, const std::string& Text) { HandleStatus(S, Text); });
    FLastReceived = Now();
    HandleStatus(qneConnected, "Connected.");
    return;
  } catch (const EDatobotConnect& e) {
    message = e.Message();
    code = e.Code;
    timedOut = e.TimedOut;
  } catch (const std::exception& e) {
    message = e.what();
  }
  FLastReceived = Now();
  std::string text = timedOut ? "Server " + FAddress + ":" + FPort + UnreachableText() + message + "]" : message;
  if (code != 0) text += " (" + std::to_string(code) + ")";
  qnAnimate("Error connecting " + FAddress + ":\r\n" + text, 0);
  throw EDatobotError(prefix + "\r\n" + text);
}

void TQnDatobot::Disconnect() {
  qnTrace("Disconnecting...");
  HandleStatus(qneDisconnecting, "Disconnecting.");
  FSocket->Disconnect();
  ProcessReports();
  HandleStatus(qneDisconnected, "Disconnected.");
}

// ---- Reports of the socket thread ------------------------------------------

void TQnDatobot::ProcessReports() {
  std::deque<TQnSocketReport> reports = FSocket->TakeReports();
  const TQnHandle self = Handle();
  // A write reported from inside this loop would come before the reports
  // taken and not yet handled.
  ++FReportsDepth;
  try {
    for (TQnSocketReport& r : reports) {
      HandleStatus(r.Status, std::move(r.Text));
      if (!Alive(self, this)) return;
    }
  } catch (...) {
    if (Alive(self, this)) --FReportsDepth;
    throw;
  }
  --FReportsDepth;
}

void TQnDatobot::HandleStatus(TQnDatobotStatus AStatus, std::string Text) {
  if (IsDestroying()) return;
  if (FTrace.load() > 0) {
    std::string line = qnEnumToStr(AStatus, TQnEnumTraits<TQnDatobotStatus>::Info);
    // Appended piece by piece: GCC 12 warns falsely about "text" + string
    // in optimised builds.
    if (AStatus == qneRead || AStatus == qneWrite) {
      line += '[';
      line += std::to_string(Text.size());
      line += ']';
    }
    line += ": ";
    line += StatusPreview(Text);
    WriteTrace(3, line);
  }
  FStatus = AStatus;
  if (!FSimple && AStatus == qneRead) {
    AppendReceived(Text);
    FStatusText = std::make_shared<const std::string>(std::move(Text));
  } else {
    FStatusText = std::make_shared<const std::string>(std::move(Text));
    OnEvent(this);
  }
  if (AStatus == qneConnected) {
    ClearReceived();
    FLastSend = Now();
  }
}

// ---- The timer -------------------------------------------------------------

void TQnDatobot::QueueReading() {
  if (FPump) FPump->QueueReading();
}

void TQnDatobot::QueuedReading() {
  const TQnHandle self = Handle();
  try {
    ProcessInput();
  } catch (const std::exception& e) {
    if (Alive(self, this)) HardError(e.what());
  }
}

void TQnDatobot::TimerTick() {
  if (IsDestroying()) return;
  const TQnHandle self = Handle();
  uint32_t now = Now();
  std::vector<TQnHandle> handlers;
  for (auto it = FHandlers.rbegin(); it != FHandlers.rend(); ++it) handlers.push_back((*it)->Handle());
  for (TQnHandle id : handlers) {
    TQnDatobotHandler* h = qnObjectFromHandle<TQnDatobotHandler>(id);
    if (!h || h->Connection() != this || h->Deadline() == 0) continue;
    if (static_cast<int32_t>(now - h->Deadline()) <= 0) continue;
    h->SetDeadline(0);
    try {
      h->PacketCallback(this, h->Id(), true, false, "", "Timeout on datobot request");
    } catch (const std::exception& e) {
      qnTrace(std::string("Error on datobot packet handler: ") + e.what());
    }
    if (!Alive(self, this)) return;
  }
  try {
    ProcessInput();
  } catch (const std::exception& e) {
    if (!Alive(self, this)) return;
    HardError(e.what());
  }
  if (!Alive(self, this) || FSimple) return;
  now = Now();
  if (now - FLastSend > static_cast<uint32_t>(FTiming.KeepAliveMs)) {
    if (Connected()) {
      WriteTrace(2, "sending null packet");
      SendNullPacket();
    } else {
      FLastSend = now;
    }
  }
  if (now - FLastReceived > static_cast<uint32_t>(FTiming.SilenceMs)) {
    WriteTrace(2, "No traffic");
    SetConnected(false);
    FLastReceived = now;
  }
}

void TQnDatobot::HardError(const std::string& Message) {
  WriteTrace(0, "Hard error  - reconnecting: " + Message);
  SetActive(false);
}

// ---- Handlers --------------------------------------------------------------

TQnDatobotHandler::TQnDatobotHandler(TQnDatobot* AConnection, int32_t ATimeout, TObject* Target,
                                     const TQnOnPacket& ACallback, int32_t AId)
    : TComponent(nullptr),
      FConnection(AConnection),
      FTarget(dynamic_cast<TComponent*>(Target)),
      FId(AId),
      FTimeout(ATimeout),
      FCallback(ACallback) {
  if (!FTarget) throw Exception("Datobot handler is not component");
  for (const TQnDatobotHandler* h : AConnection->FHandlers)
    if (h->FId == AId && h->FCallback.Method() == ACallback.Method()) throw Exception("Datobot handler already registered");
  if (ATimeout > 0) FDeadline = AConnection->Now() + static_cast<uint32_t>(ATimeout);
  FTarget->FreeNotification(this);
  AConnection->FHandlers.push_back(this);
}

TQnDatobotHandler::~TQnDatobotHandler() {
  auto& list = FConnection->FHandlers;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TQnDatobotHandler::PacketCallback(TObject* Sender, int32_t AId, bool Last, bool Binary,
                                       const std::string& ResultValue, const std::string& ErrorValue) {
  FCallback(Sender, AId, Last, Binary, ResultValue, ErrorValue);
}

void TQnDatobotHandler::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FTarget) {
    FTarget = nullptr;
    delete this;
  }
}

void TSimpleDatobot::PacketReceived(int32_t Id, bool Last, bool Binary, const std::string& ResultValue,
                                    const std::string& ErrorValue) {
  FLastResult = ResultValue;
  FLastError = ErrorValue;
  FLastBinary = Binary;
  TQnDatobot::PacketReceived(Id, Last, Binary, ResultValue, ErrorValue);
}

// ---- Process-wide ----------------------------------------------------------

void qnProcessDatobots() {
  std::vector<TQnHandle> ids;
  for (TQnDatobot* d : Datobots()) ids.push_back(d->Handle());
  for (TQnHandle id : ids) {
    TQnDatobot* d = qnObjectFromHandle<TQnDatobot>(id);
    if (!d || d->IsDestroying()) continue;
    try {
      d->ProcessInput();
    } catch (const std::exception& e) {
      if (qnObjectFromHandle<TQnDatobot>(id) == d) d->HardError(e.what());
    }
  }
}

int qnDatobotCount() { return static_cast<int>(Datobots().size()); }

void qnAddDatobotFunctions(TQnDatobotFunctions Declare) {
  std::vector<TQnDatobotFunctions>& list = DatobotFunctions();
  if (std::find(list.begin(), list.end(), Declare) == list.end()) list.push_back(Declare);
}

void qnRemoveDatobotFunctions(TQnDatobotFunctions Declare) {
  std::vector<TQnDatobotFunctions>& list = DatobotFunctions();
  list.erase(std::remove(list.begin(), list.end(), Declare), list.end());
}

namespace {

void InitializeDatobots() { RegisterScriptClasses({&qnScriptClassOf<TQnDatobot>}); }

// Pumps of connections freed inside their own callbacks wait for the event
// loop; a program that ends without returning to it frees them here.
void FinalizeDatobots() {
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

const TQnUnit qnDatobotsUnit = {"qnDatobots", InitializeDatobots, FinalizeDatobots};

}  // namespace qn
