// Job requests: how scripts and the document loader talk to an application
// server. A job is an XML element "job" taken from a request document; a copy
// of it (with the login's "token") travels as one compressed packet over the
// datobot connection of a named server login, or over a connection made for
// the one request, and the reply is merged into a result document, handed to
// a completion, or collected as binary chunks. The older line protocol
// (TSimpleTcp) sends plain text over a raw stream and reads until the peer
// closes or falls silent.
//
// Every request function answers the empty text on success and an error text
// otherwise; only the failures named at each function raise. A synchronous
// request waits in qnWaitFor, whose polls process every connection's
// packets, so other requests, completions and idle work run meanwhile and
// requests may nest. Requests through a login that the server answers with a
// missing login log in again (through the login's RequestRelogin) and retry.
//
// Invariants: main thread only. A request's handler (TSimpleRequest) lives on
// its connection from the packet to its final call: a synchronous request
// frees it when its wait ends, an asynchronous one once it closed its
// completion. No password or token is written into a trace line or an error
// text.
//
// Traps: the named logins are the login unit's (qnAffinities); this unit
// reaches them only through FindRequestLoginHook and IQnRequestLogin, so an
// unfilled hook makes every named request fail with the unknown-login text.
// A login's connection serves asynchronous requests only when a module owns
// it somewhere up its owner chain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qn/net/qnDatobots.h"
#include "qn/net/qnRequestBasics.h"

namespace qn {

class TQnDocument;
class TQnModule;
class TStrings;

// ---- What the requests need of a named server login -------------------------

// A named server login as the request functions use it. The login unit's
// class implements it (beside TQnObject); names differ from the login's own
// properties so that both can stand in one class.
class IQnRequestLogin {
 public:
  // The login's connection; its owner chain reaches the desktop module.
  virtual TQnDatobot* RequestDatobot() = 0;
  // The session token of the last login; empty when there is none.
  virtual std::string RequestToken() = 0;
  // The server's authority text ("server:port"), for the unreachable text.
  virtual std::string RequestAuthority() = 0;
  // The interactive login loop, with the job's "_select" as its automatic
  // value. Ends when logged in or when the user gave up; may raise.
  virtual void RequestRelogin(const std::string& Auto) = 0;
  // An event-log job (no reply awaited); never raises. Times are date-times.
  virtual void RequestLog(const std::string& EventType, const std::string& Event, double StartTime,
                          double EndTime, const std::string& t1, const std::string& t2, const std::string& t3,
                          const std::string& t4, TQnDocument* Data) = 0;

 protected:
  ~IQnRequestLogin() = default;
};

// Finds a login by name, ignoring case, authenticated or not; nullptr when
// none. The object answered implements IQnRequestLogin. Filled by the login
// unit at its initialisation; unset, no login is found.
using TQnFindRequestLogin = TQnObject* (*)(const std::string& Name);
extern TQnFindRequestLogin FindRequestLoginHook;

// The text windows a job passes through when debugging (Shift+Alt+Ctrl held
// with script debugging on): the user interface fills them at its start, so
// that this layer needs no windows of its own. Unset, the job goes unedited.
struct TQnRequestDialogs {
  // Edits S; on OK S takes the edited text and the answer is true.
  bool (*EditString)(const std::string& Caption, std::string& S, const std::string& Ext, uint32_t Flags) = nullptr;
  // Read-only view of S.
  bool (*ViewString)(const std::string& Caption, const std::string& S, const std::string& Ext,
                     uint32_t Flags) = nullptr;
};
extern TQnRequestDialogs RequestDialogs;

// The login of Name through the hook, or nullptr.
IQnRequestLogin* qnFindRequestLogin(const std::string& Name);

// ---- Script-visible request functions ---------------------------------------

// qnDatobotRequest2 without a login name (the request's "affinity"), the
// caption from the request's "caption" (default "Datobot request " + its
// "service") and time-out 0 (the request's "timeout", default
// DefaultDatobotTimeout).
std::string qnDatobotRequest(TQnDocument* Request, TQnDocument* Data);
// qnDatobotRequest2C without handler.
std::string qnDatobotRequest2(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                              TQnDocument* Data, int32_t Timeout);
// qnDatobotRequest2C without a login name, caption from the request, time-out 0.
std::string qnDatobotRequestC(TQnDocument* Request, TQnDocument* Data, const std::string& Handler,
                              const std::string& ContextString);
// The core of every XML request. Request is read at its current element
// (children "affinity", "timeout", "server", "port", "job"); the job is sent
// over the named login (with re-login and retry, Czech texts for users and
// event logging) or over an ad-hoc connection. Without Handler the reply is
// merged into Data; with one, the completion "DatobotRequestC-" + id of the
// connection's module is closed with the reply and Handler runs at a later
// idle pass.
std::string qnDatobotRequest2C(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                               TQnDocument* Data, int32_t Timeout, const std::string& Handler,
                               const std::string& ContextString);
// A job whose reply is binary: Data receives the chunks concatenated. At most
// four attempts, each followed by a re-login when the server reports a
// missing login. Raises "Missing <job> section" when the request has no job.
std::string qnDatobotRequestBinary(const std::string& Affinity, const std::string& Caption, TQnDocument* Request,
                                   int32_t Timeout, std::string& Data);

// The line protocol: sends Value as it stands and returns what the peer
// answered in Value.
std::string qnTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                            int32_t Timeout, std::string& Value);
// The line protocol with the service line and the "#EOF" terminator.
std::string qnDatobotOldRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                   const std::string& Service, int32_t Timeout, std::string& Value);
// The line protocol with name=value lines: Values are sent (with
// "encoding=Cp1250") and replaced by the reply's lines up to the first line
// holding only ".", without empty lines and "#" comments.
std::string qnDatobotOldRequestStrings(const std::string& Caption, const std::string& Server,
                                       const std::string& Port, const std::string& Service, int32_t Timeout,
                                       TStrings* Values);

// The exchanges under the line protocol's request functions: the stream
// that carries one text out and its answer back (qnTcpRequestStr, or the
// network endpoint's qnNetTcpRequestStr), and the service request over it.
using TQnLineExchange = std::string (*)(const std::string& Caption, const std::string& Server,
                                        const std::string& Port, int32_t Timeout, std::string& Value);
using TQnLineServiceExchange = std::string (*)(const std::string& Caption, const std::string& Server,
                                               const std::string& Port, const std::string& Service,
                                               int32_t Timeout, std::string& Value);
// qnDatobotOldRequestStr over Exchange.
std::string qnLineServiceRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                    const std::string& Service, int32_t Timeout, std::string& Value,
                                    TQnLineExchange Exchange);
// The lines of a reply up to the first line holding only ".", without empty
// lines and "#" comments, appended to Values.
void qnLineReplyToStrings(std::string_view Reply, TStrings& Values);
// qnDatobotOldRequestStrings over Exchange.
std::string qnLineServiceRequestStrings(const std::string& Caption, const std::string& Server,
                                        const std::string& Port, const std::string& Service, int32_t Timeout,
                                        TStrings* Values, TQnLineServiceExchange Exchange);

// Declares the functions above to scripts, in TQnDatobot's script unit
// (the unit adds it there at its initialisation).
void RegisterDatobotRequestFunctions(TQnScriptRegistrar& Registrar);

// ---- Requests on one connection ----------------------------------------------

// The synchronous XML request on Connection: Request is positioned on the
// job element, whose copy is sent with Token (when not empty). Timeout -1
// sends and returns at once. On success the reply is merged into Data (when
// given). Answers the error text, empty on success.
std::string RequestXml(TQnDatobot* Connection, const std::string& Caption, const std::string& Token,
                       int32_t Timeout, TQnDocument* Data, TQnDocument* Request);
// The synchronous binary request; Data receives the reply's bytes.
std::string RequestBinary(TQnDatobot* Connection, const std::string& Caption, const std::string& Token,
                          std::string& Data, int32_t Timeout, TQnDocument* Request);
// RequestXml without Handler; otherwise the asynchronous request, which
// returns once the job is sent.
std::string RequestWithCompletion(TQnDatobot* Connection, const std::string& Caption, const std::string& Token,
                                  const std::string& ContextString, const std::string& Handler, int32_t Timeout,
                                  TQnDocument* Data, TQnDocument* Request);

// The module that serves Connection's asynchronous requests: the first
// module up its owner chain, starting with the connection; nullptr when none.
TQnModule* qnDatobotModule(TQnDatobot* Connection);

// ---- The handler of one request -----------------------------------------------

// Collects the packets of one request id: result texts concatenated, the
// error of the last packet, binary chunks acknowledged as they come. The
// connection's time-out call reaches it as any packet does.
class TSimpleRequest : public TQnDatobotHandler {
  QN_CLASS(TSimpleRequest, TQnDatobotHandler)

 public:
  // A handler without callback (a synchronous request: its wait polls it).
  TSimpleRequest(TQnDatobot* AConnection, int32_t ATimeout, int32_t AId);
  // A handler that calls ACallback (bound to Target) once its reply is
  // complete or timed out.
  TSimpleRequest(TQnDatobot* AConnection, int32_t ATimeout, TObject* Target, const TQnOnPacket& ACallback,
                 int32_t AId);

  void PacketCallback(TObject* Sender, int32_t Id, bool Last, bool Binary, const std::string& ResultValue,
                      const std::string& ErrorValue) override;
  // One poll of the wait: processes every connection's packets; Cancel
  // gives up with "Aborted!".
  void Poll(bool Cancel, bool& Done, bool& Result, bool& Progress);

  bool Ok = false;        // a packet or the time-out reached the handler
  bool Done = false;
  bool Progress = false;  // a binary chunk with data since the last poll
  std::string ErrorText;
  std::string ResultText;
  bool Binary = false;    // the last packet's flag
  bool ExpectsBinary = false;
  int64_t ExpectedSize = 0;  // bytes, 0 unknown
  bool Aborted = false;      // the user cancelled: nothing changes the outcome
};

// What a synchronous request answers once its handler holds the reply: ""
// after merging an XML reply into Data (replacing it when Data stands on
// "/dummy"), else the handler's error, "Binary output", or Caption and the
// reply's "error" elements. Raises what parsing the reply raises.
std::string qnXmlReplyResult(TQnDatobot* Connection, const std::string& Caption, const TSimpleRequest& Reply,
                             TQnDocument* Data, uint32_t Start);
// The same for a binary request: "" with Data set to the chunks received,
// else the error (of the handler or the reply's "/result/error") or "No
// binary output".
std::string qnBinaryReplyResult(const TSimpleRequest& Reply, std::string& Data);

// ---- The line protocol's connection ---------------------------------------------

// A raw stream (Simple) that sends one text when connected and collects what
// comes back until the peer closes, fails or stays silent for its time-out.
class TSimpleTcp : public TQnDatobot {
  QN_CLASS(TSimpleTcp, TQnDatobot)

 public:
  explicit TSimpleTcp(TComponent* AOwner);

  // Connects, sends Text and waits (qnWaitFor with Caption, abortable, the
  // time-out + 2000 ms, a bound that bytes still arriving do not extend).
  // True when anything was received; Received() holds it, ErrorText() why
  // not (also a reply past LineReplyLimit).
  bool Exchange(const std::string& Caption, const std::string& Text);

  const std::string& Received() const { return FReply.Text(); }
  // The answer, moved out.
  std::string TakeReceived() { return FReply.TakeText(); }
  const std::string& ErrorText() const { return FErrorText; }
  bool WasReceived() const { return FReply.Received(); }
  bool Finished() const { return FFinished; }

 private:
  void StatusChanged(TObject* Sender);

  std::string FText;
  TQnLineReply FReply{0};
  std::string FErrorText;
  bool FFinished = false;
};

extern const TQnUnit qnDatobotRequestsUnit;

}  // namespace qn
