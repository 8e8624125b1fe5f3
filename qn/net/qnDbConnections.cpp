// See qnDbConnections.h.
#include "qn/net/qnDbConnections.h"

#include <QTimer>
#include <algorithm>

#include "platform/db/dbFirebird.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

// Keeps database connections in one shared list and closes or frees them once they fall idle. A
// connection enters the list in its constructor and leaves it in its destructor; FindConnection
// looks one up or makes it, Lock counts a holder and connects, and the last Unlock sets the expiry
// that Sweep, run by a one-second timer, waits for. The list, the lock counts and the expiries are
// shared under the engine's recursive mutex, while the connect inside Lock runs outside it.
TQnDbEngine* DbEngine = nullptr;

QN_DEFINE_CLASS_PROPS(TQnDbConnection,
                      qnProp<&TQnDbConnection::Connected, &TQnDbConnection::SetConnected>("Connected"),
                      qnProp<&TQnDbConnection::ConnectionName>("ConnectionName"),
                      qnProp<&TQnDbConnection::ConnectionMode>("ConnectionMode"),
                      qnProp<&TQnDbConnection::LastUsage>("LastUsage"),
                      qnProp<&TQnDbConnection::Expiration>("Expiration"),
                      qnProp<&TQnDbConnection::UserName>("UserName"),
                      qnProp<&TQnDbConnection::Caption>("Caption"),
                      qnProp<&TQnDbConnection::Password>("Password"),
                      qnProp<&TQnDbConnection::Role>("Role"),
                      qnProp<&TQnDbConnection::Path>("Path"));
QN_DEFINE_CLASS(TQnDbEngine);

// ---- connection ------------------------------------------------------------------

TQnDbConnection::TQnDbConnection(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FLink(std::make_unique<TDbLink>()) {
  if (DbEngine) {
    std::lock_guard lock(DbEngine->FMutex);
    DbEngine->FList.push_back(this);
  }
}

TQnDbConnection::~TQnDbConnection() {
  if (DbEngine) {
    // The connection leaves the list before its link goes, so FindConnection and Sweep, which walk
    // the list under the same mutex, cannot meet it half destroyed.
    std::lock_guard lock(DbEngine->FMutex);
    std::erase(DbEngine->FList, this);
  }
  FLink.reset();
}

bool TQnDbConnection::Connected() const { return FLink->Connected(); }

void TQnDbConnection::SetConnected(bool Value) {
  if (Value == Connected()) return;
  if (!Value) {
    FLink->Disconnect();
    return;
  }
  // Both client kinds are served by the one Firebird client library.
  if (!FConnectionMode.empty() && !qnSameText(FConnectionMode, "Interbase") &&
      !qnSameText(FConnectionMode, "Firebird"))
    throw Exception("Unknown connection mode \"" + FConnectionMode + "\"");
  TDbConnectParams p{FPath, FUserName, FPassword, FRole};
  // The answers of the prompt go into the connect parameters only. The fields keep their values,
  // so a later reconnect with an empty FPassword asks again.
  if (FPassword.empty()) {
    TStringList params;
    params.SetValues("USER_NAME", FUserName);
    params.SetValues("PASSWORD", FPassword);
    params.SetValues("ROLE", FRole);
    Login(&params);
    p.UserName = params.Values("USER_NAME");
    p.Password = params.Values("PASSWORD");
    p.Role = params.Values("ROLE");
  }
  FLink->Connect(p);
}

void TQnDbConnection::Login(TStrings* Params) {
  // A worker thread must not open a window: its connect goes without.
  if (DbLoginHook && qnIsMainThread()) DbLoginHook(Caption(), Params);
}

std::string TQnDbConnection::TryConnect() {
  try {
    SetConnected(true);
    return {};
  } catch (const std::exception& E) {
    return E.what();
  }
}

std::string TQnDbConnection::Caption() const {
  const std::string c = qnTrim(FCaption);
  return c.empty() ? "<" + Name() + ">" : c;
}

// Times count in days, so 43200 seconds add 0.5. The expiry only moves forward: after Touch(600),
// a Touch(30) ten seconds later leaves the longer one standing.
void TQnDbConnection::Touch(int Seconds) {
  std::lock_guard lock(DbEngine->FMutex);
  FLastUsage = qnNow();
  const double until = FLastUsage + Seconds / 24.0 / 60.0 / 60.0;
  if (FExpiration < until) FExpiration = until;
}

void TQnDbConnection::Lock(int Seconds) {
  {
    std::lock_guard lock(DbEngine->FMutex);
    // The count rises before the connect, which runs without the mutex, so a Sweep in between sees
    // a held connection and leaves it alone. Touch takes the mutex a second time, which works
    // because it is recursive.
    ++FLockCount;
    Touch(Seconds);
  }
  try {
    SetConnected(true);
  } catch (const std::exception& E) {
    throw Exception("Cannot connect " + FConnectionName + ": - " + E.what());
  }
}

void TQnDbConnection::Unlock(int Seconds) {
  std::lock_guard lock(DbEngine->FMutex);
  if (FLockCount <= 0) throw Exception("Unbalanced lock/unlock");
  // With two holders the first Unlock goes from 2 to 1 and leaves the expiry as it is; the idle
  // time starts with the last one.
  if (--FLockCount == 0) Touch(Seconds);
}

void TQnDbConnection::BeginUpdate() { ++FUpdateCount; }

void TQnDbConnection::EndUpdate() {
  if (FUpdateCount <= 0) throw Exception("Unbalanced Begin/EndUpdate");
  // The count before the decrement is compared, so 1 means that the outermost bracket closes, and
  // work not committed by then is rolled back. Closing an inner bracket, 2 to 1, leaves the
  // transaction open.
  if (FUpdateCount-- == 1 && InTransaction()) FLink->Rollback();
}

void TQnDbConnection::StartTransaction() { FLink->StartTransaction(); }

bool TQnDbConnection::InTransaction() const { return FLink->Connected() && FLink->InTransaction(); }

void TQnDbConnection::CommitTransaction() {
  if (!InTransaction()) return;
  qnTrace("Connection " + FConnectionName + " commit");
  FLink->Commit();
}

namespace {

std::string ScCheck(const std::string& Name) { return qnDbConnectionCheck(Name); }

}  // namespace

void TQnDbConnection::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("procedure BeginUpdate;", ScMethod<&TQnDbConnection::BeginUpdate>);
  R.RegisterMethod("procedure EndUpdate;", ScMethod<&TQnDbConnection::EndUpdate>);
  R.RegisterMethod("function TryConnect: String;", ScMethod<&TQnDbConnection::TryConnect>);
  R.RegisterFunction("qnDbConnectionCheck", "function qnDbConnectionCheck(const Name: String): String;",
                     ScNative<&ScCheck>);
}

// ---- pool --------------------------------------------------------------------------

TQnDbEngine::TQnDbEngine(TComponent* AOwner) : TComponent(AOwner) {
  FTimer = std::make_unique<QTimer>();
  FTimer->setInterval(1000);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
    try {
      // An exception must not escape into Qt's event loop, so a failed sweep is dropped and the
      // next tick tries again.
      Sweep();
    } catch (...) {
    }
  });
  FTimer->start();
}

TQnDbEngine::~TQnDbEngine() {
  FTimer.reset();
  // Freeing the pool frees every connection; each leaves the list itself.
  std::vector<TQnDbConnection*> list;
  {
    std::lock_guard lock(FMutex);
    // The loop below needs a copy, because each connection's destructor erases its entry from
    // FList.
    list = FList;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) delete *it;
}

TQnDbConnection* TQnDbEngine::FindConnection(const std::string& Name, const std::string& Caption,
                                             const std::string& Path, const std::string& UserName,
                                             const std::string& Role, const std::string& Password,
                                             const std::string& Mode) {
  const std::string resolved = qnResolvePath(Path);
  std::lock_guard lock(FMutex);
  for (TQnDbConnection* c : FList) {
    // A given name decides alone. The settings are compared only for an empty name, and then a
    // named connection can match too.
    if (!Name.empty()) {
      if (qnAnsiSameText(c->FConnectionName, Name)) return c;
    } else if (qnAnsiSameText(c->FRole, Role) && qnAnsiSameText(c->FUserName, UserName) &&
               qnAnsiSameText(c->FPath, resolved) && qnAnsiSameText(c->FConnectionMode, Mode)) {
      return c;
    }
  }
  // A name, caption or path alone does not create a connection; qnDbConnectionCheck relies on this
  // to tell an unknown name.
  if (Role.empty() && Password.empty() && UserName.empty() && Mode.empty()) return nullptr;
  // The mutex is held from the search to here, so two threads asking for the same settings cannot
  // both create one. The constructor adds the entry to the list.
  auto* c = new TQnDbConnection(qnNoOwner);
  c->FConnectionName = Name;
  c->FCaption = Caption;
  c->FRole = Role;
  c->FPassword = Password;
  c->FUserName = UserName;
  c->FConnectionMode = Mode;
  c->FPath = resolved;
  return c;
}

void TQnDbEngine::Sweep() {
  const double now = qnNow();
  std::lock_guard lock(FMutex);
  // Deleting erases the entry from FList and shifts only those behind it, so the walk runs
  // backwards. The index test covers a list that shrank by more than one.
  for (int i = static_cast<int>(FList.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int>(FList.size())) continue;
    TQnDbConnection* c = FList[i];
    if (c->FLockCount != 0 || !(now > c->FExpiration)) continue;
    // A named connection stays listed with its settings, so that it can be found by name and
    // connected again.
    if (!c->FConnectionName.empty()) c->SetConnected(false);
    else delete c;
  }
}

void TQnDbEngine::ResetConnections() {
  {
    std::lock_guard lock(FMutex);
    for (TQnDbConnection* c : FList) {
      // Without a name and with expiry 0 a connection counts as anonymous and expired, so the
      // Sweep below frees it. One still held is disconnected but stays listed until it is released
      // and its new expiry has passed.
      c->FConnectionName.clear();
      c->SetConnected(false);
      c->FExpiration = 0;
    }
  }
  Sweep();
}

void TQnDbEngine::LoadConnections(TQnDocument* D) {
  const int n = D->Count("connection");
  for (int i = 1; i <= n; ++i) {
    const std::string at = "connection[" + std::to_string(i) + "]";
    // A connection already known by this id is returned unchanged, so loading again does not alter
    // its settings.
    FindConnection(D->Attrs(at, "id"), D->Values(at + "/caption"), D->Values(at + "/path"), D->Values(at + "/user"),
                   D->Values(at + "/role"), D->Values(at + "/password"), D->Values(at + "/mode"));
  }
}

int TQnDbEngine::Count() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FList.size());
}

TQnDbConnection* TQnDbEngine::Connection(int Index) const {
  std::lock_guard lock(FMutex);
  return Index >= 0 && Index < static_cast<int>(FList.size()) ? FList[Index] : nullptr;
}

std::string qnDbConnectionCheck(const std::string& Name) {
  TQnDbConnection* c = DbEngine->FindConnection(Name, "", "", "", "", "", "");
  if (!c) return "unknown connection";
  // The check neither locks nor touches, so the next sweep closes the connection again unless it
  // is held or its expiry lies ahead.
  return c->TryConnect();
}

namespace {

void InitializeDbConnections() {
  DbEngine = new TQnDbEngine(nullptr);
  RegisterScriptClasses({&qnScriptClassOf<TQnDbConnection>});
}

void FinalizeDbConnections() {
  // The pointer is cleared only after the delete, because the connections' destructors reach the
  // mutex and the list through it.
  delete DbEngine;
  DbEngine = nullptr;
}

}  // namespace

const TQnUnit qnDbConnectionsUnit = {"qnDbConnections", InitializeDbConnections, FinalizeDbConnections};

}  // namespace qn
