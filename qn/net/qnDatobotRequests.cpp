// See qnDatobotRequests.h. This file holds the XML and binary requests, the
// request handler, the request functions with their re-login and texts for
// users, and the script registration; the line protocol is in
// qnDatobotRequests_Tcp.cpp.
#include "qn/net/qnDatobotRequests.h"

#include <atomic>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/host/qnStds.h"

namespace qn {

TQnFindRequestLogin FindRequestLoginHook = nullptr;
TQnRequestDialogs RequestDialogs;

QN_DEFINE_CLASS(TSimpleRequest);

namespace {

constexpr const char* kTimeoutText = "Timeout on datobot request";
constexpr const char* kNotActiveText = "Datobot connection not active";
constexpr const char* kNothingText = "Cannot process datobot request";
constexpr int32_t kChunkDeadlineMs = 30000;

// The request's cursor on its job element for as long as the object lives.
// The job is the "job" child of the current element; at the document's top
// level a document whose root element is the job serves too (the loader
// sends such documents).
class TQnJobCursor {
 public:
  explicit TQnJobCursor(TQnDocument* Request) : FRequest(Request) {
    const bool top = Request->StackLevel() == 0;
    Request->DocAccessPath("job");
    if (Request->EoF() && top) {
      Request->DocRelease();
      Request->DocAccessPath("/job");
    }
    FFound = !Request->EoF();
  }
  ~TQnJobCursor() {
    try {
      FRequest->DocRelease();
    } catch (const std::exception&) {
      // The request document went on its own way meanwhile.
    }
  }
  TQnJobCursor(const TQnJobCursor&) = delete;
  TQnJobCursor& operator=(const TQnJobCursor&) = delete;

  bool Found() const { return FFound; }

 private:
  TQnDocument* FRequest;
  bool FFound = false;
};

// The copy of the request's current element that travels, with the token.
std::unique_ptr<TQnDocument> JobCopy(TQnDocument* Request, const std::string& Token) {
  std::unique_ptr<TQnDocument> copy(Request->XClone(qnNoOwner));
  if (!Token.empty()) copy->SetValues("token", Token);
  return copy;
}

// Under switch "G" with Shift, Alt and Ctrl held the job is shown for
// editing before it leaves; false when the user cancelled the edit (the job
// then leaves as it was).
bool DebugKeys() { return GetGlobalScriptDebug() && qnStdKeysShiftAltControl(); }

std::string JobText(TQnDocument* Copy) {
  std::string text = Copy->XmlString();
  if (DebugKeys()) {
    std::string edited = text;
    if (RequestDialogs.EditString && RequestDialogs.EditString("Datobot", edited, "xml", 0)) text = edited;
  }
  return text;
}

// The error elements of a reply, each followed by CR LF, trimmed.
std::string ReplyErrors(TQnDocument* Reply) {
  std::string errors;
  Reply->DocAccessPath("/*/error");
  for (bool more = !Reply->EoF(); more; more = Reply->Next()) errors += Reply->XText() + "\r\n";
  Reply->DocRelease();
  return qnTrim(errors);
}

// The time-out of a request in ms: Timeout, or the request's "timeout",
// or the default.
int32_t RequestTimeout(TQnDocument* Request, int32_t Timeout) {
  if (Timeout != 0) return Timeout;
  return Request->ValueI("timeout", static_cast<int32_t>(DefaultDatobotTimeout()));
}

std::string RequestCaption(TQnDocument* Request) {
  return qnTrim(Request->ValueT("caption", "Datobot request " + Request->Values("service")));
}

std::string Czech(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

// Logs an event of a request through its login; never raises.
void LogRequest(TQnHandle LoginObject, IQnRequestLogin* Login, const std::string& EventType,
                const std::string& Event, double Start, double End, const std::string& Select,
                const std::string& Tag2, TQnDocument* Request) {
  if (!qnObjectFromHandle(LoginObject)) return;
  try {
    Login->RequestLog(EventType, Event, Start, End, Select, Tag2, "", "", Request);
  } catch (const std::exception&) {
    // Logging never stops a request.
  }
}

}  // namespace

IQnRequestLogin* qnFindRequestLogin(const std::string& Name) {
  if (!FindRequestLoginHook) return nullptr;
  return dynamic_cast<IQnRequestLogin*>(FindRequestLoginHook(Name));
}

// ---- The handler ---------------------------------------------------------------

TSimpleRequest::TSimpleRequest(TQnDatobot* AConnection, int32_t ATimeout, int32_t AId)
    : TQnDatobotHandler(AConnection, ATimeout, AConnection, TQnOnPacket(), AId) {}

TSimpleRequest::TSimpleRequest(TQnDatobot* AConnection, int32_t ATimeout, TObject* Target,
                               const TQnOnPacket& ACallback, int32_t AId)
    : TQnDatobotHandler(AConnection, ATimeout, Target, ACallback, AId) {}

void TSimpleRequest::PacketCallback(TObject* Sender, int32_t AId, bool Last, bool ABinary,
                                    const std::string& ResultValue, const std::string& ErrorValue) {
  // The user's cancel is final: neither a late reply nor the deadline
  // passing before the wait hands its result over makes it something else
  // (a time-out, a success).
  if (Aborted) return;
  Ok = true;
  ResultText += ResultValue;
  if (ABinary && !ResultValue.empty()) {
    std::string bar(21, ' ');
    bar[static_cast<size_t>(((AId % 20) + 20) % 20)] = '*';
    const int64_t size = static_cast<int64_t>(ResultText.size());
    qnTrace(bar + ": " + std::to_string(ResultValue.size()) + "B on ch#" + std::to_string(AId) + " of total of " +
            std::to_string(size * 100 / (ExpectedSize + 1)) + "%");
    if (ExpectedSize > 0) qnAnimate("", static_cast<int>(size * 100 / ExpectedSize));
  }
  ErrorText = ErrorValue;
  Binary = ABinary;
  if (!Done && !ABinary && ExpectsBinary) {
    // A binary request answered in XML: an error element ends it, anything
    // else is not the awaited data.
    const size_t tag = ResultText.find("<error");
    if (tag != std::string::npos) {
      const size_t open = ResultText.find('>', tag);
      if (open != std::string::npos) {
        const size_t close = ResultText.find('<', open + 1);
        ErrorText = ResultText.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
      }
    }
    ErrorText = qnTrim(ErrorText);
    if (!ErrorText.empty()) Done = true;
    else ResultText.clear();
  } else if (ABinary) {
    Done = Last;
    if (!ResultValue.empty()) {
      Progress = true;
      if (Timeout() > 0) SetDeadline(Connection()->TickNow() + kChunkDeadlineMs);
    }
    if (!Last) {
      Connection()->SendPacket(static_cast<uint32_t>(AId), 0, "", 0x20);
      return;
    }
  } else {
    Done = true;
  }
  // A synchronous request's reply stays where its wait reads it: no copy.
  if (!Callback()) return;
  // The callback may free this handler: nothing of it is read afterwards.
  const TQnOnPacket callback = Callback();
  const std::string result = ResultText;
  const std::string error = ErrorText;
  callback(Sender, AId, Last, Binary, result, error);
}

void TSimpleRequest::Poll(bool Cancel, bool& ADone, bool& Result, bool& AProgress) {
  const TQnHandle self = Handle();
  qnProcessDatobots();
  if (qnObjectFromHandle(self) != this) {
    ADone = true;
    Result = false;
    return;
  }
  if (Cancel && !Done) {
    ErrorText = "Aborted!";
    Done = true;
    Ok = false;
    Aborted = true;
  }
  ADone = Done;
  AProgress = Progress;
  Progress = false;
  Result = Ok;
}

// ---- Requests on one connection ------------------------------------------------

namespace {

// What every synchronous request shares: the job at Request's cursor sent
// with Token under a handler of its own, and the wait for the reply. The
// handler goes with the object; the connection frees it first when it goes
// itself during the wait.
class TQnSyncRequest {
 public:
  TQnSyncRequest(TQnDatobot* Connection, TQnDocument* Request, const std::string& Token, int32_t Timeout,
                 bool ExpectsBinary) {
    std::unique_ptr<TQnDocument> copy = JobCopy(Request, Token);
    const std::string text = JobText(copy.get());
    const int32_t id = Connection->NewId();
    auto* r = new TSimpleRequest(Connection, Timeout, id);
    FHandle = r->Handle();
    r->ExpectsBinary = ExpectsBinary;
    if (ExpectsBinary) r->ExpectedSize = copy->ValueI("expected-size", 0);
    Connection->SendPacket(static_cast<uint32_t>(id), 1, text, 0);
  }
  ~TQnSyncRequest() { delete qnObjectFromHandle<TSimpleRequest>(FHandle); }
  TQnSyncRequest(const TQnSyncRequest&) = delete;
  TQnSyncRequest& operator=(const TQnSyncRequest&) = delete;

  // Waits up to Timeout + 2000 ms (progress restarts it). The handler once
  // it ended; nullptr with Failure set when the wait did not succeed.
  TSimpleRequest* Wait(TQnDatobot* Connection, const std::string& Caption, int32_t Timeout, std::string& Failure) {
    Connection->WriteTrace(0, "DTB :" + Caption);
    const TQnHandle handle = FHandle;
    const bool waited =
        qnWaitFor(Caption, true, Timeout + 2000, [handle](bool Cancel, bool& Done, bool& Result, bool& Progress) {
          if (TSimpleRequest* r = qnObjectFromHandle<TSimpleRequest>(handle)) {
            r->Poll(Cancel, Done, Result, Progress);
          } else {
            // The connection went, and its handlers with it.
            Done = true;
            Result = false;
          }
        });
    TSimpleRequest* r = qnObjectFromHandle<TSimpleRequest>(FHandle);
    if (r && waited) return r;
    Failure = r && !r->ErrorText.empty() ? r->ErrorText : std::string(kNothingText);
    return nullptr;
  }

 private:
  TQnHandle FHandle = 0;
};

}  // namespace

std::string RequestXml(TQnDatobot* Connection, const std::string& Caption, const std::string& Token,
                       int32_t Timeout, TQnDocument* Data, TQnDocument* Request) {
  if (!Connection || !Connection->Active()) return kNotActiveText;
  try {
    TQnSyncRequest request(Connection, Request, Token, Timeout, false);
    if (Timeout == -1) return {};
    const uint32_t start = qnTickCount();
    std::string failure;
    TSimpleRequest* r = request.Wait(Connection, Caption, Timeout, failure);
    if (!r) return failure;
    return qnXmlReplyResult(Connection, Caption, *r, Data, start);
  } catch (const EAbort&) {
    // A wait that ended with the program: the caller's run ends too.
    throw;
  } catch (const std::exception& e) {
    return std::string("Datobot error: ") + e.what();
  }
}

std::string qnXmlReplyResult(TQnDatobot* Connection, const std::string& Caption, const TSimpleRequest& Reply,
                             TQnDocument* Data, uint32_t Start) {
  if (!Reply.ErrorText.empty()) return Reply.ErrorText;
  if (Reply.Binary) return "Binary output";
  std::unique_ptr<TQnDocument> reply(new TQnDocument(qnNoOwner));
  reply->SetXmlString(Reply.ResultText);
  const std::string errors = ReplyErrors(reply.get());
  const std::string elapsed = std::to_string(qnTickCount() - Start);
  if (!errors.empty()) {
    Connection->WriteTrace(0, "dtb(" + elapsed + "): " + errors);
    return Caption + "\r\n" + errors;
  }
  Connection->WriteTrace(0, "dtb(" + elapsed + ")");
  if (Data) {
    Data->BeginUpdate();
    try {
      if (Data->XNamePath() != "/dummy") Data->XCloneFrom(reply.get());
      // The tree parsed above, not parsed again; a reply with a document
      // type is, so that its entities resolve as the result document
      // resolves them.
      else if (Reply.ResultText.find("<!DOCTYPE") == std::string::npos) Data->AdoptTree(reply.get());
      else Data->SetXmlString(Reply.ResultText);
    } catch (...) {
      Data->EndUpdate();
      throw;
    }
    Data->EndUpdate();
    if (DebugKeys() && RequestDialogs.ViewString)
      RequestDialogs.ViewString("Datobot-result", Data->XmlString(), "xml", 0);
  }
  return {};
}

std::string RequestBinary(TQnDatobot* Connection, const std::string& Caption, const std::string& Token,
                          std::string& Data, int32_t Timeout, TQnDocument* Request) {
  if (!Connection || !Connection->Active()) return kNotActiveText;
  try {
    TQnSyncRequest request(Connection, Request, Token, Timeout, true);
    if (Timeout == -1) return {};
    std::string failure;
    TSimpleRequest* r = request.Wait(Connection, Caption, Timeout, failure);
    if (!r) return failure;
    return qnBinaryReplyResult(*r, Data);
  } catch (const EAbort&) {
    // A wait that ended with the program: the caller's run ends too.
    throw;
  } catch (const std::exception& e) {
    return std::string("Datobot error: ") + e.what();
  }
}

std::string qnBinaryReplyResult(const TSimpleRequest& Reply, std::string& Data) {
  const std::string error = qnTrim(Reply.ErrorText);
  if (!error.empty()) return error;
  if (!Reply.Binary && Reply.ResultText.find("<error") != std::string::npos) {
    std::unique_ptr<TQnDocument> reply(new TQnDocument(qnNoOwner));
    reply->SetXmlString(Reply.ResultText);
    const std::string replyError = qnTrim(reply->Values("/result/error"));
    if (!replyError.empty()) return replyError;
  }
  if (!Reply.Binary) return "No binary output";
  Data = Reply.ResultText;
  return {};
}

TQnModule* qnDatobotModule(TQnDatobot* Connection) {
  for (TComponent* c = Connection; c; c = c->Owner())
    if (auto* m = dynamic_cast<TQnModule*>(c)) return m;
  return nullptr;
}

namespace {

// The callback of an asynchronous request: closes its completion at the
// module, then frees the handler, whose request is over.
class TQnCompletionRequest : public TSimpleRequest {
 public:
  TQnCompletionRequest(TQnDatobot* AConnection, int32_t ATimeout, TQnModule* AModule, int32_t AId)
      : TSimpleRequest(AConnection, ATimeout, AModule, TQnOnPacket::Of<&TQnCompletionRequest::Completed>(this), AId),
        FModule(AModule->Handle()) {}

  void Completed(TObject*, int32_t AId, bool, bool ABinary, const std::string& Result, const std::string& Error) {
    if (auto* m = qnObjectFromHandle<TQnModule>(FModule))
      m->CloseCompletion("DatobotRequestC-" + std::to_string(AId), ABinary, Result, Error);
    if (Done) delete this;
  }

 private:
  TQnHandle FModule;
};

}  // namespace

std::string RequestWithCompletion(TQnDatobot* Connection, const std::string& Caption, const std::string& Token,
                                  const std::string& ContextString, const std::string& Handler, int32_t Timeout,
                                  TQnDocument* Data, TQnDocument* Request) {
  if (Handler.empty()) return RequestXml(Connection, Caption, Token, Timeout, Data, Request);
  if (!Connection || !Connection->Active()) return kNotActiveText;
  TQnContext* context = nullptr;
  TQnHandle handler = 0;
  try {
    std::unique_ptr<TQnDocument> copy = JobCopy(Request, Token);
    const std::string text = JobText(copy.get());
    Connection->WriteTrace(0, "DTB :" + Caption);
    const int32_t id = Connection->NewId();
    TQnModule* module = qnDatobotModule(Connection);
    if (!module) throw Exception("Completion allowed only under datobot of modules own");
    const std::string name = "DatobotRequestC-" + std::to_string(id);
    context = module->InitCompletion(name, Handler, ContextString,
                                     static_cast<uint32_t>(static_cast<int64_t>(Timeout) + 1000))
                  ->Context();
    handler = (new TQnCompletionRequest(Connection, Timeout, module, id))->Handle();
    qnTrace("New completion on binary channel " + std::to_string(id));
    Connection->SendPacket(static_cast<uint32_t>(id), 1, text, 0);
    return {};
  } catch (const std::exception& e) {
    delete qnObjectFromHandle<TQnDatobotHandler>(handler);
    if (context && qnObjectFromHandle<TQnContext>(context->Handle()) == context) delete context;
    return std::string("Datobot error: ") + e.what();
  }
}

// ---- The request functions ----------------------------------------------------

std::string qnDatobotRequest(TQnDocument* Request, TQnDocument* Data) {
  if (!Request) return "Datobot error: no request document";
  return qnDatobotRequest2("", RequestCaption(Request), Request, Data, 0);
}

std::string qnDatobotRequest2(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                              TQnDocument* Data, int32_t Timeout) {
  return qnDatobotRequest2C(Affinity, Caption, Request, Data, Timeout, "", "");
}

std::string qnDatobotRequestC(TQnDocument* Request, TQnDocument* Data, const std::string& Handler,
                              const std::string& ContextString) {
  if (!Request) return "Datobot error: no request document";
  return qnDatobotRequest2C("", RequestCaption(Request), Request, Data, 0, Handler, ContextString);
}

namespace {

// A request through the named login: re-login on a missing login (at most
// three times), Czech texts for the user, and the event log.
std::string LoginRequest(const std::string& Name, const std::string& Caption, TQnDocument* Request,
                         TQnDocument* Data, int32_t Timeout, const std::string& Handler,
                         const std::string& ContextString) {
  IQnRequestLogin* login = qnFindRequestLogin(Name);
  if (!login) return "Unknown datobot affinity \"" + Name + "\"";
  const TQnHandle loginObject = dynamic_cast<TObject*>(login)->Handle();
  for (int relogins = 3;; --relogins) {
    TQnJobCursor job(Request);
    if (!job.Found()) return Caption + "\r\nMissing <job/> section";
    const std::string select = Request->Attrs("", "_select");
    const double start = qnNow();
    const std::string error = RequestWithCompletion(login->RequestDatobot(), Caption, login->RequestToken(),
                                                    ContextString, Handler, Timeout, Data, Request);
    const double end = qnNow();
    if (error.empty()) return {};
    if (!qnObjectFromHandle(loginObject)) return error;
    if (error == kTimeoutText) {
      if (select != "log") LogRequest(loginObject, login, "error", "client timeout", start, end, select, "", Request);
      return "Server \"" + login->RequestAuthority() + "\"" +
             Czech(" je nedostupný, anebo je příliš zaneprázdněn.");
    }
    if (error.find("issing login") != std::string::npos) {
      if (relogins <= 0) return error;
      login->RequestRelogin(select);
      if (!qnObjectFromHandle(loginObject)) return error;
      LogRequest(loginObject, login, "info", "client autorelogin", start, end, select, "", Request);
      continue;
    }
    const size_t grant = error.find("(grant=)");
    if (grant != std::string::npos) {
      const std::string right = error.substr(grant + 8);
      if (select != "log") LogRequest(loginObject, login, "error", "client request error", start, end, select, "", Request);
      return Czech("K této funkci je třeba právo ") + "\"" + right + "\"\r\n\r\n" + error;
    }
    LogRequest(loginObject, login, "error", "client request error", start, end, select, error.substr(0, 64), Request);
    return error;
  }
}

// A request over a connection made for it alone.
std::string AdHocRequest(const std::string& Caption, TQnDocument* Request, TQnDocument* Data, int32_t Timeout,
                         const std::string& Handler, const std::string& ContextString) {
  try {
    std::unique_ptr<TSimpleDatobot> connection(new TSimpleDatobot(qnNoOwner));
    connection->SetPort(Request->ValueT("port", "4327"));
    connection->SetAddress(Request->Values("server"));
    connection->SetTimeout(Request->ValueI("timeout", Timeout));
    connection->SetActive(true);
    TQnJobCursor job(Request);
    if (!job.Found()) return Caption + "\r\nMissing <job/> section";
    return RequestWithCompletion(connection.get(), Caption, "", ContextString, Handler, Timeout, Data, Request);
  } catch (const std::exception& e) {
    return Caption + ": \r\n" + e.what();
  }
}

}  // namespace

std::string qnDatobotRequest2C(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                               TQnDocument* Data, int32_t Timeout, const std::string& Handler,
                               const std::string& ContextString) {
  if (!Request) return "Datobot error: no request document";
  try {
    const int32_t timeout = RequestTimeout(Request, Timeout);
    const std::string name = Affinity.empty() ? Request->Values("affinity") : Affinity;
    if (!name.empty()) return LoginRequest(name, Caption, Request, Data, timeout, Handler, ContextString);
    return AdHocRequest(Caption, Request, Data, timeout, Handler, ContextString);
  } catch (const std::exception& e) {
    return std::string("Datobot error: ") + e.what();
  }
}

std::string qnDatobotRequestBinary(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                                   int32_t Timeout, std::string& Data) {
  Data.clear();
  IQnRequestLogin* login = qnFindRequestLogin(Affinity);
  if (!login) return "Cannot find affinity " + Affinity;
  if (!Request) return "Datobot error: no request document";
  const TQnHandle loginObject = dynamic_cast<TObject*>(login)->Handle();
  // A time-out of 0 reads as "none given", as for the XML requests: passed
  // on as it is, it would leave the handler without a deadline and end the
  // wait after its 2000 ms margin alone, failing every reply slower than two
  // seconds with "Cannot process datobot request".
  const int32_t timeout = Timeout != 0 ? Timeout : static_cast<int32_t>(DefaultDatobotTimeout());
  TQnJobCursor job(Request);
  if (!job.Found()) throw Exception("Missing <job> section");
  const std::string select = Request->Attrs("", "_select");
  std::string error;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    Data.clear();
    const double start = qnNow();
    error = RequestBinary(login->RequestDatobot(), Caption, login->RequestToken(), Data, timeout, Request);
    const double end = qnNow();
    if (error.empty() || error.find("issing login") == std::string::npos) break;
    try {
      login->RequestRelogin(select);
    } catch (const std::exception& e) {
      return std::string("Datobot error: ") + e.what();
    }
    if (!qnObjectFromHandle(loginObject)) break;
    LogRequest(loginObject, login, "info", "client autorelogin", start, end, select, "", Request);
  }
  return error;
}

// ---- Script registration ------------------------------------------------------

namespace {

uint32_t ScriptDefaultDatobotTimeout() { return DefaultDatobotTimeout(); }

std::string ScriptOldRequestStrings(const std::string& Caption, const std::string& Server, const std::string& Port,
                                    const std::string& Service, int32_t Timeout, TStrings*& Values) {
  return qnDatobotOldRequestStrings(Caption, Server, Port, Service, Timeout, Values);
}

}  // namespace

void RegisterDatobotRequestFunctions(TQnScriptRegistrar& R) {
  R.RegisterFunction("qnDatobotRequest", "function qnDatobotRequest(Request,Data: TQnDocument): String;",
                     ScNative<&qnDatobotRequest>);
  R.RegisterFunction("qnDatobotRequest2",
                     "function qnDatobotRequest2(const Affinity,Caption: String; Request,Data: TQnDocument; "
                     "Timeout: Integer): String;",
                     ScNative<&qnDatobotRequest2>);
  R.RegisterFunction("qnDatobotRequestC",
                     "function qnDatobotRequestC(Request,Data: TQnDocument; const Handler,ContextString: String): "
                     "String;",
                     ScNative<&qnDatobotRequestC>);
  R.RegisterFunction("qnDatobotRequest2C",
                     "function qnDatobotRequest2C(const Affinity,Caption: String; Request,Data: TQnDocument; "
                     "Timeout: Integer; const Handler,ContextString: String): String;",
                     ScNative<&qnDatobotRequest2C>);
  R.RegisterFunction("qnDatobotRequestBinary",
                     "function qnDatobotRequestBinary(const Affinity,Caption: String; Request: TQnDocument; "
                     "Timeout: Integer; var Data: String): String;",
                     ScNative<&qnDatobotRequestBinary>);
  R.RegisterFunction("qnTcpRequestStr",
                     "function qnTcpRequestStr(const Caption,Server,Port: String; Timeout: Integer; var Value: "
                     "String): String;",
                     ScNative<&qnTcpRequestStr>);
  R.RegisterFunction("qnDatobotOldRequestStr",
                     "function qnDatobotOldRequestStr(const Caption,Server,Port,Service: String; Timeout: Integer; "
                     "var Value: String): String;",
                     ScNative<&qnDatobotOldRequestStr>);
  // TStrings is known to a compilation only when "Classes" comes first in the
  // uses clause; without it the function is not declared (a loaded script
  // binds it either way).
  if (!R.Compiling() || ScNo(R.Compiler->FindTypeNo("TSTRINGS")) >= 0)
    R.RegisterFunction("qnDatobotOldRequestStrings",
                     "function qnDatobotOldRequestStrings(const Caption,Server,Port,Service: String; Timeout: "
                     "Integer; var Values: TStrings): String;",
                     ScNative<&ScriptOldRequestStrings>);
  R.RegisterFunction("DefaultDatobotTimeout", "function DefaultDatobotTimeout: Cardinal;",
                     ScNative<&ScriptDefaultDatobotTimeout>);
}

// ---- The unit -----------------------------------------------------------------

namespace {

std::string LoaderRequest2(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                           TQnDocument* Data, int Timeout) {
  return qnDatobotRequest2(Affinity, Caption, Request, Data, Timeout);
}

std::string LoaderRequestBinary(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                                int Timeout, std::string& Data) {
  return qnDatobotRequestBinary(Affinity, Caption, Request, Timeout, Data);
}

void InitializeRequests() {
  DatobotRequest2Hook = LoaderRequest2;
  DatobotRequestBinaryHook = LoaderRequestBinary;
  qnAddDatobotFunctions(&RegisterDatobotRequestFunctions);
}

void FinalizeRequests() {
  qnRemoveDatobotFunctions(&RegisterDatobotRequestFunctions);
  DatobotRequest2Hook = nullptr;
  DatobotRequestBinaryHook = nullptr;
}

}  // namespace

const TQnUnit qnDatobotRequestsUnit = {"qnDatobotRequests", InitializeRequests, FinalizeRequests};

}  // namespace qn
