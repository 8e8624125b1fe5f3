// Affinities: named logins to an application server.
//
// A TQnAffinity holds the server's authority (service@server:port), the
// user's login name and password, its own datobot connection and, after a
// login, the session token, the user's properties and rights and the
// application information the server sent. The request functions find
// affinities by name (through FindRequestLoginHook, which this unit fills),
// put the token into every job and, when the server reports a missing login,
// log in again through RequestRelogin.
//
// Login is a challenge and response in two jobs: the greeting ("login" with
// the login name) answers a salt, a token and a challenge; the response
// proves the password without sending it (MD5 over challenge, login name,
// the password or its salted "$1$" hash, and token), and may be followed by
// an SMS code the user types in. The password and the token never appear in
// a trace line or an error text: an authority list may carry a login name and
// password per entry ("srv:4321/jan/heslo"), and every text shown or traced
// is cut before them.
//
// The windows the login needs (login, timed message, input line, yes/no,
// password change) belong to the user interface, which sits above this
// layer; it fills AffinityDialogs at its start. An unset entry answers as a
// user who cancels.
//
// Invariants: main thread only. Affinities join the process-wide list when
// made and leave it when freed; the list does not own them. An affinity owns
// its connection and its application-information document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"
#include "qn/net/qnDatobotRequests.h"

namespace qn {

class TQnDatobot;
class TQnDocument;
class TStringList;
class TStrings;

// The windows of the login, filled by the user interface.
struct TQnAffinityDialogs {
  // The login window: Servers lists the authority entries (name=value); on OK
  // the four texts take what was entered and the answer is true.
  bool (*Login)(const std::string& Caption, std::string& UserName, std::string& Password, std::string& Server,
                std::string& Role, TStrings* Servers) = nullptr;
  // Prompt for Timeout ms; true only when OK was pressed before the end.
  bool (*TimedOk)(const std::string& Prompt, uint32_t Timeout) = nullptr;
  // One input line; on OK Value takes the text and the answer is true.
  bool (*InputQuery)(const std::string& Prompt, std::string& Value) = nullptr;
  // True for Yes.
  bool (*YesNo)(const std::string& Prompt) = nullptr;
  // The password change window; on OK both texts take the fields.
  bool (*ChangePassword)(const std::string& Caption, std::string& OldPassword, std::string& NewPassword) = nullptr;
};
extern TQnAffinityDialogs AffinityDialogs;

// The owner of affinities made by qnCreateAffinity: the desktop's script
// object once the desktop runs (so that asynchronous requests reach its
// module); unset, a holder of this unit, freed at its end.
extern TComponent* AffinityOwner;

class TQnAffinity : public TQnObject, public IQnRequestLogin {
  QN_CLASS(TQnAffinity, TQnObject)

 public:
  explicit TQnAffinity(TComponent* AOwner);
  ~TQnAffinity() override;

  // The script members in the order scripts see them.
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses();

  // ---- Published properties -------------------------------------------------

  // Writing true when false runs the interactive login; false forgets it.
  bool Authenticated() const { return FAuthenticated; }
  void SetAuthenticated(bool Value);
  // Reads server + ":" + port. Writing keeps the text (it may be a list of
  // entries, which the interactive login offers) and parses it as one
  // authority: service before the first "@" ("login" without), port after
  // the first ":" behind it ("4321" without), the server between; the
  // server "." is the host of the program's folder.
  std::string Authority() const;
  void SetAuthority(const std::string& Value);
  bool Active() const;
  void SetActive(bool Value);
  bool Connected() const;
  void SetConnected(bool Value);
  // The password expires within 7 days (set by the last login).
  bool Expirating() const { return FExpirating; }
  // The current password when the user asked at login to change it now.
  const std::string& WantChangePassword() const { return FWantChangePassword; }
  void SetWantChangePassword(const std::string& Value) { FWantChangePassword = Value; }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& Value);
  const std::string& Service() const { return FService; }
  void SetService(const std::string& Value);
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& Value);
  const std::string& Keyword() const { return FKeyword; }
  void SetKeyword(const std::string& Value);
  // name=value: the user's properties and rights of the last login.
  TStrings* Keywords() const;
  // right name=comment of the last login.
  TStrings* KeywordComments() const;
  void SetPassword(const std::string& Value);
  const std::string& LoginName() const { return FLoginName; }
  void SetLoginName(const std::string& Value);
  const std::string& FullName() const { return FFullName; }
  const std::string& LastError() const { return FLastError; }
  const std::string& Role() const { return FRole; }
  void SetRole(const std::string& Value);
  const std::string& Token() const { return FToken; }
  // The first hash of the response of the last login.
  const std::string& Challenge() const { return FChallenge; }
  TQnDatobot* Datobot() const { return FDatobot; }
  // Nil before a login and after a failure to read it.
  TQnDocument* AppInfo() const { return FAppInfo; }

  // ---- Methods ----------------------------------------------------------------

  bool SamePassword(const std::string& S) const { return S == FPassword; }
  // The interactive login loop: tries the stored login name and password,
  // otherwise asks through the login window, until logged in or cancelled.
  // Auto travels with the greeting (the request that needed the login).
  void Relogin(const std::string& Auto);
  // One challenge/response login with the stored login name and password;
  // true on success. Connection failures raise; request errors end in
  // LastError.
  bool Login(const std::string& Version, const std::string& Auto);
  // The password change through its window; false on Cancel. Raises "Chybně
  // zadané staré heslo" for a wrong old password and "Chyba při změně
  // hesla:" CR LF + the error when the server refuses.
  bool ChangePassword(const std::string& OldPassword);
  // Event-log job, not awaited; never raises. Times of 0 are left out.
  void Log(const std::string& EventType, const std::string& Event, double StartTime, double EndTime,
           const std::string& t1, const std::string& t2, const std::string& t3, const std::string& t4,
           TQnDocument* Data);
  // Logout job, its reply not awaited but the job written before the call
  // returns (within the login time limit); never raises; nothing without an
  // active connection.
  void Logout();

  // ---- What the request functions use ------------------------------------------

  TQnDatobot* RequestDatobot() override { return FDatobot; }
  std::string RequestToken() override { return FToken; }
  std::string RequestAuthority() override { return Authority(); }
  // The server said the session is gone: logs in again (interactively when
  // it has to) even though the affinity believed itself logged in.
  void RequestRelogin(const std::string& Auto) override;
  void RequestLog(const std::string& EventType, const std::string& Event, double StartTime, double EndTime,
                  const std::string& t1, const std::string& t2, const std::string& t3, const std::string& t4,
                  TQnDocument* Data) override;

  // Takes a successful login's reply: the application information, the
  // last error, the user's properties, the password's expiry and the
  // rights ("ranges"), into AppInfo and Keywords. The reply comes from the
  // server: the login reply reader's fuzz target feeds it through here.
  void TakeLoginReply(TQnDocument& Reply);

 private:
  void Reset();
  bool Greet(const std::string& Version, const std::string& Auto, std::string& Token, std::string& Challenge);
  bool Respond(const std::string& Token, const std::string& Challenge, TQnDocument& Reply);
  // The authority text fit to show: every entry cut before its login name.
  std::string ShownAuthority() const;

  bool FAuthenticated = false;
  std::string FAuthorityText;
  std::string FServer;
  std::string FService = "login";
  std::string FPort = "4321";
  std::string FKeyword;
  std::string FPassword;
  std::string FLoginName;
  std::string FFullName;
  std::string FLastError;
  std::string FRole;
  std::string FToken;
  std::string FChallenge;
  std::string FSalt;
  std::string FLastAuthority;
  std::string FWantChangePassword;
  bool FExpirating = false;
  TQnDatobot* FDatobot = nullptr;
  TQnDocument* FAppInfo = nullptr;
  std::unique_ptr<TStringList> FKeywords;
  std::unique_ptr<TStringList> FKeywordComments;
  std::unique_ptr<TStringList> FWork;
};

// ---- Functions scripts see ---------------------------------------------------

// Raises QnException "Affinity "<name>" already exists", or "Affinitu <name>
// nelze vytvořit" around an error of the way; nil when Authenticate asked for
// a login that was cancelled.
TQnAffinity* qnCreateAffinity(const std::string& Name, const std::string& Authority, bool Authenticate);
// The first affinity of that name (any letter case); with Authenticated only
// a logged-in one; nil when none.
TQnAffinity* qnFindAffinity(const std::string& Name, bool Authenticated);
void qnAffinityLog(const std::string& Name, const std::string& EventType, const std::string& Event,
                   double StartTime, double EndTime, const std::string& t1, const std::string& t2,
                   const std::string& t3, const std::string& t4, TQnDocument* Data);
std::string qnAffinityAuthority();
std::string qnAffinityServer();
uint32_t qnAffinityRxBytes(const std::string& Name);
std::string qnAffinityLoginName();
std::string qnAffinityUser();
std::string qnAffinityKeyword(const std::string& Name, const std::string& Keyword);
// Byte i of S XOR byte (i mod length) of Seed, as two upper-case hexadecimal
// digits per byte; qnUnObfuscate reads the pairs back (an odd last digit is
// ignored) and applies the same XOR. An empty Seed raises "Empty seed" unless
// S is empty.
std::string qnObfuscate(const std::string& S, const std::string& Seed);
std::string qnUnObfuscate(const std::string& S, const std::string& Seed);

// The hash values of the response, exposed for tests: H1 = hex MD5 of
// challenge + login name + X + token, and the password field hex MD5 of
// H1 + X, where X is the password or, with a salt, its "$1$" hash.
std::string qnLoginSecret(const std::string& Password, const std::string& Salt);
std::string qnLoginH1(const std::string& Challenge, const std::string& LoginName, const std::string& Secret,
                      const std::string& Token);

// Registers TQnAffinity as a script class.
extern const TQnUnit qnAffinitiesUnit;

}  // namespace qn
