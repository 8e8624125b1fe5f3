// Pooled database connections: datasets borrow them from the one pool,
// DbEngine, by name or by their settings.
//
// A TQnDbConnection wraps one database link (platform/db) with the settings
// that identify it, counts the datasets that hold it (LockCount) and the
// open update brackets (UpdateCount), and carries an expiry. Once a second
// the pool's sweep disconnects named connections that nobody holds and whose
// expiry passed, and frees such anonymous ones.
//
// Threads: the pool's list is guarded by one mutex (PoolMutex), which
// finding, locking, releasing, the sweep and the reset take, so a dataset's
// asynchronous open on a completion's worker thread may find and lock a
// connection while the main thread sweeps. Calls into one link are
// serialised by the link itself. The login prompt (DbLoginHook) is asked on
// the main thread only; a connect from another thread goes without it.
//
// Trap: a connection freed while a dataset holds it would leave the dataset
// dangling; only connections with LockCount 0 are ever freed by the pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

class QTimer;

namespace qn {

class TDbLink;
class TQnDocument;
class TStrings;
class TQnDbEngine;

class TQnDbConnection : public TQnObject {
  QN_CLASS(TQnDbConnection, TQnObject)

 public:
  // Joins the pool's list.
  explicit TQnDbConnection(TComponent* AOwner) : TQnDbConnection(AOwner, &QnClassInfo) {}
  ~TQnDbConnection() override;
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDocument"; }

  TDbLink& Link() const { return *FLink; }

  // Writing True connects (the mode chooses the client; the login prompt
  // runs for an empty password); False disconnects.
  bool Connected() const;
  void SetConnected(bool Value);
  // '' or the connection's error text.
  std::string TryConnect();

  void Lock(int Seconds);
  void Unlock(int Seconds);
  void Touch(int Seconds);
  void BeginUpdate();
  void EndUpdate();
  void StartTransaction();
  bool InTransaction() const;
  void CommitTransaction();

  // Asks DbLoginHook (main thread) with "USER_NAME", "PASSWORD", "ROLE".
  virtual void Login(TStrings* Params);

  std::string Caption() const;
  const std::string& ConnectionName() const { return FConnectionName; }
  const std::string& ConnectionMode() const { return FConnectionMode; }
  const std::string& UserName() const { return FUserName; }
  const std::string& Password() const { return FPassword; }
  const std::string& Role() const { return FRole; }
  const std::string& Path() const { return FPath; }
  double LastUsage() const { return FLastUsage; }
  double Expiration() const { return FExpiration; }
  int LockCount() const { return FLockCount; }
  int UpdateCount() const { return FUpdateCount; }

 protected:
  TQnDbConnection(TComponent* AOwner, TClass Class);

 private:
  friend class TQnDbEngine;
  std::unique_ptr<TDbLink> FLink;
  int FLockCount = 0;
  std::string FPassword, FUserName, FCaption, FRole, FPath, FConnectionName, FConnectionMode;
  double FLastUsage = 0;
  double FExpiration = 0;
  int FUpdateCount = 0;
};

class TQnDbEngine : public TComponent {
  QN_CLASS(TQnDbEngine, TComponent)

 public:
  explicit TQnDbEngine(TComponent* AOwner);
  ~TQnDbEngine() override;

  // The first connection matching Name (or, for an empty Name, the
  // settings); a new unconnected one when none matches and any of Role,
  // Password, UserName and Mode is given; otherwise nullptr.
  TQnDbConnection* FindConnection(const std::string& Name, const std::string& Caption, const std::string& Path,
                                  const std::string& UserName, const std::string& Role, const std::string& Password,
                                  const std::string& Mode);
  // Disconnects or frees the idle, expired connections.
  void Sweep();
  // Defines the named connections of Document's "connection" elements.
  void LoadConnections(TQnDocument* Document);
  // Forgets every name, disconnects all and sweeps.
  void ResetConnections();

  int Count() const;
  TQnDbConnection* Connection(int Index) const;
  std::recursive_mutex& PoolMutex() const { return FMutex; }

 private:
  friend class TQnDbConnection;
  mutable std::recursive_mutex FMutex;
  std::vector<TQnDbConnection*> FList;
  std::unique_ptr<QTimer> FTimer;
};

// The pool, from the unit's initialisation to its finalisation.
extern TQnDbEngine* DbEngine;

// "unknown connection", '' when connected, or the error text.
std::string qnDbConnectionCheck(const std::string& Name);

extern const TQnUnit qnDbConnectionsUnit;

}  // namespace qn
