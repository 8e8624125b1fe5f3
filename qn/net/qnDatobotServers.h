// The server side of the datobot protocol as scripts configure it: a TCP
// listener, an ordered list of services bound to script procedures of
// modules, an optional login service and file services, server-side
// connection objects, and the credential check scripts call directly.
//
// The listener serves nothing: a thread accepts each peer, traces it and
// closes it at once, so server-side connections never come to exist. It
// listens on 127.0.0.1 unless switch "%" is given. A flood of peers costs
// the trace a few lines a second: the first peers of each second are traced
// one by one, the rest by their number once the second is over. With the
// process out of descriptors the thread still drops waiting peers through a
// descriptor it keeps spare, and pauses between tries when even that fails,
// so a peer it cannot take never keeps it busy. What scripts use is the
// configuration, the service registry and AuthenticateLogin.
//
// Invariants: main thread only, except the listener's thread, which touches
// nothing but its own socket and the trace. Services are owned by whoever
// AddService names as owner; the server lists them without owning them: a
// service leaves the list when it is freed, and a server freed first clears
// its services' Server. Servers join a process-wide list when made and leave
// it when freed.
//
// Trap: LoadFromDoc releases the module a service replaces only at a later
// idle pass (qnReleaseLater): the calling script may be running in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TQnDocument;
class TQnModule;
class TStrings;
class TStringList;
class TQnDatobotService;
class TQnDatobotConnection;
struct TQnDatobotListener;

class TQnDatobotServer : public TQnObject {
  QN_CLASS(TQnDatobotServer, TQnObject)

 public:
  explicit TQnDatobotServer(TComponent* AOwner);
  ~TQnDatobotServer() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDocument,QnModule,QnDatobotService,QnDatobotConnection"; }

  // ---- Published properties -------------------------------------------------

  // The login service added last; nil when none.
  TQnDatobotService* LoginService() const { return FLoginService; }
  // Connections (none are ever made).
  int32_t Count() const { return static_cast<int32_t>(FConnections.size()); }
  int32_t Port() const { return FPort; }
  // A different value stops listening and keeps the absolute value.
  void SetPort(int32_t Value);
  bool Ssl() const { return false; }
  void SetSsl(bool) {}
  bool Listening() const;
  // Opens or closes the listener; raises the socket's error.
  void SetListening(bool Value);

  // ---- Script methods -------------------------------------------------------

  // A filter starting with "-" loses it and puts the service last; any
  // other puts it first (later services are found first).
  TQnDatobotService* AddService(TComponent* Owner, const std::string& Service, const std::string& Filter,
                                const std::string& Processor);
  TQnDatobotService* AddLoginService(TComponent* Owner, const std::string& Service, const std::string& Filter,
                                     const std::string& Processor);
  TQnDatobotService* AddFileService(TComponent* Owner, const std::string& Service, const std::string& Filter,
                                    const std::string& Processor);
  // Every "service" element below D's current element: the module of the
  // service's id is released later, and the service added with the server
  // as owner.
  void LoadFromDoc(TQnDocument* D);
  // Calls Module's "On_Service_Register" with the server.
  void RegisterModuleServices(TQnModule* Module);
  // RegisterModuleServices for each module among Module's components.
  void RegisterModulesServices(TQnModule* Module);
  TQnDatobotConnection* Connections(int32_t Index) const;
  // The login service module's ranges and salt against Password's
  // MD5-crypt hash; false without a login service.
  bool AuthenticateLogin(const std::string& LoginName, const std::string& Password, TStrings* Ranges);

  int ServiceCount() const { return static_cast<int>(FServices.size()); }
  TQnDatobotService* Services(int Index) const { return FServices[Index]; }
  // The listener's bound port (useful when Port is 0); 0 when not listening.
  int32_t ListeningPort() const;

 private:
  friend class TQnDatobotService;
  friend class TQnDatobotConnection;
  friend class TQnDatobotLoginService;
  template <class T>
  TQnDatobotService* Add(TComponent* Owner, const std::string& Service, const std::string& Filter,
                         const std::string& Processor);

  int32_t FPort = 0;
  TQnDatobotService* FLoginService = nullptr;
  std::vector<TQnDatobotService*> FServices;       // not owned
  std::vector<TQnDatobotConnection*> FConnections; // not owned
  std::unique_ptr<TQnDatobotListener> FListener;
};

class TQnDatobotService : public TQnObject {
  QN_CLASS(TQnDatobotService, TQnObject)

 public:
  // Raises "Only AddService allowed" outside AddService.
  explicit TQnDatobotService(TComponent* AOwner) : TQnDatobotService(AOwner, &QnClassInfo) {}
  ~TQnDatobotService() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDatobotServer,QnDatobotConnection"; }

  const std::string& Service() const { return FService; }
  const std::string& Filter() const { return FFilter; }
  // Module and procedure; "Self" unless given.
  const std::string& Processor() const { return FProcessor; }
  TQnDatobotServer* Server() const { return FServer; }

 protected:
  TQnDatobotService(TComponent* AOwner, TClass Class);

 private:
  friend class TQnDatobotServer;
  std::string FService;
  std::string FFilter;
  std::string FProcessor = "Self";
  TQnDatobotServer* FServer = nullptr;
};

class TQnDatobotLoginService : public TQnDatobotService {
  QN_CLASS(TQnDatobotLoginService, TQnDatobotService)

 public:
  explicit TQnDatobotLoginService(TComponent* AOwner) : TQnDatobotService(AOwner, &QnClassInfo) {}
};

// Not a script class.
class TQnDatobotFileService : public TQnDatobotService {
  QN_CLASS(TQnDatobotFileService, TQnDatobotService)

 public:
  explicit TQnDatobotFileService(TComponent* AOwner) : TQnDatobotService(AOwner, &QnClassInfo) {}
};

class TQnDatobotConnection : public TQnObject {
  QN_CLASS(TQnDatobotConnection, TQnObject)

 public:
  explicit TQnDatobotConnection(TComponent* AOwner);
  ~TQnDatobotConnection() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDatobotService,QnDatobotServer"; }

  const std::string& Address() const { return FAddress; }
  int32_t Port() const { return FPort; }
  uint32_t ThreadId() const { return FThreadId; }
  std::string Peer() const { return FAddress + ":" + std::to_string(FPort); }
  bool Authentized() const { return FAuthentized; }
  void SetAuthentized(bool Value) { FAuthentized = Value; }
  double StartTime() const { return FStartTime; }
  const std::string& Challenge() const { return FChallenge; }
  void SetChallenge(const std::string& Value) { FChallenge = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  const std::string& Token() const { return FToken; }
  void SetToken(const std::string& Value) { FToken = Value; }
  const std::string& Salt() const { return FSalt; }
  void SetSalt(const std::string& Value) { FSalt = Value; }
  const std::string& LoginName() const { return FLoginName; }
  void SetLoginName(const std::string& Value) { FLoginName = Value; }
  TStrings* Ranges() const;
  TQnDatobotServer* Server() const { return FServer; }

  // Writes one packet to the peer when connected (never, as the listener
  // keeps no peer).
  void SendPacket(uint32_t Id, uint8_t Compression, const std::string& Data, uint8_t Flags);
  void SendNullPacket();
  // Raises "Funkce <FuncName> vyžaduje oprávnění (grant=)<Range>" unless
  // Range is one of Ranges.
  void NeedRange(const std::string& FuncName, const std::string& Range);

 private:
  friend class TQnDatobotServer;
  std::string FAddress;
  int32_t FPort = 0;
  uint32_t FThreadId = 0;
  bool FAuthentized = false;
  double FStartTime = 0;
  std::string FChallenge, FPassword, FToken, FSalt, FLoginName;
  std::unique_ptr<TStringList> FRanges;
  TQnDatobotServer* FServer = nullptr;
  bool FConnected = false;
};

// The connection of any server whose ThreadId is Id; nil when none.
TQnDatobotConnection* qnDatobotFindConnection(uint32_t Id);

extern const TQnUnit qnDatobotServersUnit;

}  // namespace qn
