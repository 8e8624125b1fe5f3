// See qnAffinities.h. This file holds the affinity's data, the authority
// text, the login loop and its two jobs, the password change, the event log
// and logout, the script functions and the byte scrambling.
#include "qn/net/qnAffinities.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/md5unit.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hashes.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Version.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobots.h"

namespace qn {

// Callbacks to the user interface; an empty one is tested for and has its own meaning. Without
// Login, Relogin returns with the affinity still not authenticated; without TimedOk, retries stop
// after the first failure; without InputQuery, a request for an SMS code ends in an error; without
// YesNo, no offer to change the password is made; without ChangePassword, that operation returns
// false.
TQnAffinityDialogs AffinityDialogs;
// While set, qnCreateAffinity makes new affinities its components; while null they go to gHolder,
// which FinalizeAffinities frees.
TComponent* AffinityOwner = nullptr;

namespace {

// The Czech texts of the login are written here in UTF-8.
std::string Cz(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

// The request time-out of the login's jobs.
int32_t LoginTimeout() { return static_cast<int32_t>(DefaultDatobotTimeout()); }

// The registry that qnFindAffinity searches. Constructor and destructor of TQnAffinity keep it, so
// it holds plain pointers and owns nothing; a local static is built at first use, whatever the
// order of unit start-up.
std::vector<TQnAffinity*>& Affinities() {
  static std::vector<TQnAffinity*> list;
  return list;
}

// The holder of affinities while no desktop owns them.
TComponent* gHolder = nullptr;

// The text before the first "/": an authority entry without its login name
// and password.
std::string WithoutCredentials(const std::string& Entry) { return Entry.substr(0, Entry.find('/')); }

// The entries of an authority list, trimmed, empty ones dropped.
std::vector<std::string> AuthorityEntries(std::string List) {
  // List is a copy because qnNextToken takes each token off its front; the loop ends when nothing
  // is left.
  std::vector<std::string> entries;
  while (!List.empty())
    if (std::string entry = qnNextToken(List, ';'); !entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

// The authority of an entry "name=authority" or "authority".
std::string EntryAuthority(const std::string& Entry) {
  // "Main=srv:5000/joe/pw" gives "srv:5000/joe/pw": credentials stay in, so a caller that compares
  // or shows the result must cut them off with WithoutCredentials.
  const std::size_t eq = Entry.find('=');
  return eq == std::string::npos ? Entry : Entry.substr(eq + 1);
}

// The host that "." names: the host of the program's folder. A folder on a
// network share (//host/share/...) names that host; a local folder this
// machine.
std::string ProgramFolderHost() {
  // "//srv/share/app/" loses its two leading slashes and is cut at the next one, which leaves
  // "srv".
  std::string folder = qnSlashPath(qnSelfFolder());
  if (folder.rfind("//", 0) == 0) {
    folder.erase(0, 2);
    return folder.substr(0, folder.find('/'));
  }
  return "localhost";
}

// The high half comes first, so 10 gives "0A". The parameter is unsigned on purpose: a negative
// char would index outside the table.
std::string HexByte(uint8_t B) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[B >> 4], digits[B & 15]};
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

std::string Xor(const std::string& S, const std::string& Seed) {
  if (S.empty()) return S;
  if (Seed.empty()) throw Exception("Empty seed");
  std::string out(S.size(), '\0');
  for (std::size_t i = 0; i < S.size(); ++i) out[i] = static_cast<char>(S[i] ^ Seed[i % Seed.size()]);
  return out;
}

// A job document "<job _select=Select/>".
std::unique_ptr<TQnDocument> NewJob(const std::string& Select) {
  // Made without an owner, so the unique_ptr alone decides its life.
  auto job = std::make_unique<TQnDocument>(qnNoOwner);
  job->SetXmlString("<job/>");
  job->SetAttrs("", "_select", Select);
  return job;
}

// "U" + milliseconds since 1970 of T, on the server's clock when the
// connection knows the difference.
std::string ServerTime(double T, int32_t TimeDelta) {
  // With T at 1000 ms and a difference of 250 the result is "U1250". kDatobotTimeUnknown is a
  // marker and must not be added as if it were a difference.
  int64_t ms = qnUnixMs(T);
  if (TimeDelta != kDatobotTimeUnknown) ms += TimeDelta;
  return "U" + std::to_string(ms);
}

// Eight hexadecimal characters of a random number: the salt of a new
// password.
std::string NewSalt() {
  // One generator for the whole run, seeded at the first call. The sum of two draws lies in 0 to
  // 19999998, which fits an int.
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> below(0, 9999999);
  const int n = below(random) + below(random);
  return qnMd5(std::to_string(n)).substr(0, 8);
}

}  // namespace

// The properties reachable by name. An entry with a getter alone is read-only; Password has a
// setter alone, so it can be set but not read back this way. Writing Authenticated is more than an
// assignment: true starts the interactive login.
QN_DEFINE_CLASS_PROPS(TQnAffinity,
                      qnProp<&TQnAffinity::Authenticated, &TQnAffinity::SetAuthenticated>("Authenticated"),
                      qnProp<&TQnAffinity::Authority, &TQnAffinity::SetAuthority>("Authority"),
                      qnProp<&TQnAffinity::Active, &TQnAffinity::SetActive>("Active"),
                      qnProp<&TQnAffinity::Connected, &TQnAffinity::SetConnected>("Connected"),
                      qnProp<&TQnAffinity::Expirating>("Expirating"),
                      qnProp<&TQnAffinity::WantChangePassword, &TQnAffinity::SetWantChangePassword>(
                          "WantChangePassword"),
                      qnProp<&TQnAffinity::Server, &TQnAffinity::SetServer>("Server"),
                      qnProp<&TQnAffinity::Service, &TQnAffinity::SetService>("Service"),
                      qnProp<&TQnAffinity::Port, &TQnAffinity::SetPort>("Port"),
                      qnProp<&TQnAffinity::Keyword, &TQnAffinity::SetKeyword>("Keyword"),
                      qnProp<&TQnAffinity::Keywords>("Keywords"),
                      qnProp<&TQnAffinity::KeywordComments>("KeywordComments"),
                      qnProp<nullptr, &TQnAffinity::SetPassword>("Password"),
                      qnProp<&TQnAffinity::LoginName, &TQnAffinity::SetLoginName>("LoginName"),
                      qnProp<&TQnAffinity::FullName>("FullName"),
                      qnProp<&TQnAffinity::LastError>("LastError"),
                      qnProp<&TQnAffinity::Role, &TQnAffinity::SetRole>("Role"),
                      qnProp<&TQnAffinity::Token>("Token"),
                      qnProp<&TQnAffinity::Challenge>("Challenge"),
                      qnProp<&TQnAffinity::Datobot>("Datobot"),
                      qnProp<&TQnAffinity::AppInfo>("AppInfo"));

// ---- Life ------------------------------------------------------------------

TQnAffinity::TQnAffinity(TComponent* AOwner)
    : TQnObject(AOwner, &QnClassInfo),
      FKeywords(std::make_unique<TStringList>()),
      FKeywordComments(std::make_unique<TStringList>()),
      FWork(std::make_unique<TStringList>()) {
  // The affinity is passed as owner, so its destructor has no delete for the connection.
  FDatobot = new TQnDatobot(this);
  // Must come before the lines below: Reset clears FLoginName and FWork, which they fill.
  Reset();
  FLoginName = qnTrim(qnGetLastLoginName());
  FLastAuthority = qnTrim(qnGetLastAuthority());
  // Without a remembered name the login starts from the name of the current user.
  if (FLoginName.empty()) FLoginName = qnUserName();
  FWork->SetValues("LoginName", FLoginName);
  // Last on purpose: if an earlier step throws, the destructor does not run, and the registry
  // would keep a pointer to a dead object.
  Affinities().push_back(this);
}

// Leaves the registry, so that qnFindAffinity cannot return a destroyed affinity.
TQnAffinity::~TQnAffinity() {
  auto& list = Affinities();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Forgets the user and what the login brought. Server, port, service, role and the connection are
// not touched.
void TQnAffinity::Reset() {
  FAuthorityText.clear();
  FPassword.clear();
  FChallenge.clear();
  FLoginName.clear();
  FToken.clear();
  FFullName.clear();
  FKeywords->Clear();
  FKeywordComments->Clear();
  FWork->Clear();
  FAuthenticated = false;
}

// ---- Properties ------------------------------------------------------------

void TQnAffinity::SetAuthenticated(bool Value) {
  // Setting true can return with the flag still false, when the user closes the login window.
  // Setting false drops only the flag: nothing is sent to the server and the token stays.
  if (Value && !FAuthenticated) Relogin("");
  else if (!Value) FAuthenticated = false;
}

// Leaves out the service, so the text is not always what SetAuthority was given.
std::string TQnAffinity::Authority() const { return FServer + ":" + FPort; }

void TQnAffinity::SetAuthority(const std::string& Value) {
  // Splits "[service@]server[:port][/login/password]". "data@srv:5000/joe/pw" gives service
  // "data", server "srv" and port "5000"; plain "srv" gets service "login" and port "4321". The
  // full text is kept as well, since Relogin takes the list of entries and their credentials from
  // it.
  FAuthorityText = Value;
  // A login name and password that an entry may carry stay out of the
  // parts, which are read back and shown.
  std::string rest = WithoutCredentials(Value);
  // Searched after the credentials are cut off, so an "@" or ":" in a password cannot be taken for
  // a separator.
  const std::size_t at = rest.find('@');
  if (at == std::string::npos) {
    FService = "login";
  } else {
    FService = rest.substr(0, at);
    rest.erase(0, at + 1);
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string::npos) {
    FPort = "4321";
  } else {
    FPort = rest.substr(colon + 1);
    rest.erase(colon);
  }
  // "." is resolved here, so FServer holds the real host and Greet can compare it with the address
  // of the connection.
  FServer = rest == "." ? ProgramFolderHost() : rest;
  FAuthenticated = false;
}

// Active and Connected are read from the connection and written to it; the affinity keeps no copy
// that could differ.
bool TQnAffinity::Active() const { return FDatobot->Active(); }
void TQnAffinity::SetActive(bool Value) { FDatobot->SetActive(Value); }
bool TQnAffinity::Connected() const { return FDatobot->Connected(); }
void TQnAffinity::SetConnected(bool Value) { FDatobot->SetConnected(Value); }

// As in the setters of port, keyword, password, login name and role below, a new value ends the
// authenticated state, because the login was made with the old one. The connection is not touched
// here; Greet compares address and port and reconnects at the next login.
void TQnAffinity::SetServer(const std::string& Value) {
  FServer = Value;
  FAuthenticated = false;
}

// An empty value gives the same default as an authority without "@"; SetPort does likewise for one
// without ":".
void TQnAffinity::SetService(const std::string& Value) { FService = Value.empty() ? "login" : Value; }

void TQnAffinity::SetPort(const std::string& Value) {
  FPort = Value.empty() ? "4321" : Value;
  FAuthenticated = false;
}

void TQnAffinity::SetKeyword(const std::string& Value) {
  FKeyword = Value;
  FAuthenticated = false;
}

// The list stays the affinity's own. Its content is replaced at each successful login and cleared
// by Reset, so a caller should not rely on it across a login.
TStrings* TQnAffinity::Keywords() const { return FKeywords.get(); }
TStrings* TQnAffinity::KeywordComments() const { return FKeywordComments.get(); }

void TQnAffinity::SetPassword(const std::string& Value) {
  FPassword = Value;
  FAuthenticated = false;
}

void TQnAffinity::SetLoginName(const std::string& Value) {
  FLoginName = Value;
  FAuthenticated = false;
}

void TQnAffinity::SetRole(const std::string& Value) {
  FRole = Value;
  FAuthenticated = false;
}

// "Main=srv:5000/joe/pw;srv2" is shown as "Main=srv:5000;srv2". With no entries the server and
// port in use are shown instead.
std::string TQnAffinity::ShownAuthority() const {
  std::string shown;
  for (const std::string& e : AuthorityEntries(FAuthorityText)) {
    if (!shown.empty()) shown += ";";
    shown += WithoutCredentials(e);
  }
  return shown.empty() ? Authority() : shown;
}

// ---- The interactive login ---------------------------------------------------

void TQnAffinity::Relogin(const std::string& Auto) {
  // The password still to be tried, and so the switch of the loop: while it is filled, the next
  // pass goes straight to Login; once empty, the next pass picks an entry or asks the user. With
  // login name and password already set, the first pass therefore shows no window.
  std::string work = FPassword;
  std::string chosen;
  // The user stopped the automatic retries of an entry's own credentials:
  // from then on the window is shown even for such an entry, or the loop
  // would try the same credentials for ever.
  bool askUser = false;
  // The password in use came from the chosen entry (kept while the same
  // credentials are retried).
  bool fromEntry = false;
  // Ends on success, or by the return below when the login window is closed or there is none.
  while (!FAuthenticated) {
    if (FLoginName.empty() || work.empty() || askUser) {
      fromEntry = false;
      const std::vector<std::string> entries = AuthorityEntries(FAuthorityText);
      chosen.clear();
      bool matched = false;
      // Prefers the entry used last time. The comparison leaves out credentials because the
      // remembered authority is stored without them.
      for (const std::string& e : entries)
        if (WithoutCredentials(EntryAuthority(e)) == FLastAuthority) {
          chosen = EntryAuthority(e);
          matched = true;
          break;
        }
      if (!matched && !entries.empty()) chosen = entries.front().substr(0, entries.front().find('='));
      // The error of the failed attempt becomes the title of the window, so the user sees why it
      // has come back.
      std::string caption = qnTrim(FLastError);
      if (caption.empty()) caption = Cz("Přihlášení k serveru");
      qnAnimate("Login: " + WithoutCredentials(chosen), 0);
      // authority/login name/password
      std::string entryLogin, entryPassword;
      // "srv:5000/joe/pw" leaves "srv:5000" in chosen, with login "joe" and password "pw". Only
      // the first two slashes separate, so a password may contain more of them. With a login name
      // alone, slash2 is npos and the password stays empty.
      const std::size_t slash = chosen.find('/');
      if (slash != std::string::npos) {
        const std::string credentials = chosen.substr(slash + 1);
        chosen.erase(slash);
        const std::size_t slash2 = credentials.find('/');
        entryLogin = credentials.substr(0, slash2);
        if (slash2 != std::string::npos) entryPassword = credentials.substr(slash2 + 1);
      }
      // Only a complete pair replaces the window; an entry with just a login name still leads to
      // it.
      if (!entryLogin.empty() && !entryPassword.empty()) {
        FLoginName = entryLogin;
        FPassword = entryPassword;
        fromEntry = true;
      }
      // When askUser is set, the entry's pair has just been put into FLoginName and FPassword, so
      // the window opens with it filled in.
      if (!fromEntry || askUser) {
        // The window offers name=authority; an entry without a name is
        // named by its authority, and no entry shows its credentials.
        TStringList list;
        for (const std::string& e : entries) {
          const std::string authority = WithoutCredentials(EntryAuthority(e));
          const std::size_t eq = e.find('=');
          list.Add((eq == std::string::npos ? authority : e.substr(0, eq)) + "=" + authority);
        }
        // The window edits copies, so closing it leaves the affinity's own values as they were.
        std::string login = FLoginName, password = FPassword, role = FRole, server = chosen;
        // Returns without raising; callers learn the outcome from Authenticated, as
        // qnCreateAffinity does.
        if (!AffinityDialogs.Login || !AffinityDialogs.Login(caption, login, password, server, role, &list)) return;
        FLoginName = login;
        FPassword = password;
        FRole = role;
        chosen = WithoutCredentials(server);
        fromEntry = false;
      }
      // Keeps login name and password: Authority is only the place.
      const std::string login = FLoginName, password = FPassword;
      SetAuthority(chosen);
      FLoginName = login;
      FPassword = password;
    }
    try {
      // Greet throws when there is no connection. The exception is turned into FLastError here, so
      // an unreachable server leads to another pass and not out of the loop.
      FAuthenticated = Login(qnVersion(), Auto);
    } catch (const std::exception& e) {
      FLastError = Cz("!Chyba při přihlašování:\r\n") + e.what();
    }
    // Only an entry's own credentials are retried unasked, and only after an error with a text.
    // TimedOk returning true means that the user pressed OK to stop. Then work is emptied and
    // askUser stays set for the rest of the loop; otherwise work gets the password again and the
    // next pass repeats the same login.
    if (!FAuthenticated && fromEntry && !FLastError.empty()) {
      const bool stop = !AffinityDialogs.TimedOk ||
                        AffinityDialogs.TimedOk(Cz("Spojení se nezdařilo. Stiskni OK pro ukončení dalších pokusů!\r\n(") +
                                                    FLastError + ")",
                                                10000);
      work = stop ? std::string() : FPassword;
      askUser = askUser || stop;
    } else {
      // Credentials typed by the user or set beforehand are tried once; after a failure the next
      // pass chooses again.
      work.clear();
    }
  }
  // Reached only after a successful login, so a mistyped name or server is not remembered. chosen
  // is empty when the login went through without picking an entry; the remembered authority then
  // stays.
  qnSetLastLoginName(FLoginName);
  if (!chosen.empty()) qnSetLastAuthority(chosen);
}

bool TQnAffinity::Login(const std::string& Version, const std::string& Auto) {
  // Cleared before Greet, which keeps an error text that is already there.
  FLastError.clear();
  FToken.clear();
  FChallenge.clear();
  // Token and challenge of a running attempt are kept in locals. FToken is set only after both
  // steps have succeeded, so a failed login leaves it empty.
  std::string token, challenge;
  bool ok = Greet(Version, Auto, token, challenge);
  if (ok) {
    TQnDocument reply(qnNoOwner);
    ok = Respond(token, challenge, reply);
  }
  if (ok) FToken = token;
  return ok;
}

bool TQnAffinity::Greet(const std::string& Version, const std::string& Auto, std::string& Token,
                        std::string& Challenge) {
  // The destructor reports the end of the step on every way out, exceptions included.
  struct TDone {
    ~TDone() { qnAnimate("Server osloven", 0); }
  } done;
  std::unique_ptr<TQnDocument> job = NewJob("login");
  job->SetValues("login", FLoginName);
  job->SetValues("version", Version);
  job->SetValues("auto", Auto);
  // An open connection to the same address and port is used again. Otherwise it is switched off
  // first, so that switching it on opens it to the new place.
  if (FDatobot->Port() != FPort || FDatobot->Address() != FServer || !FDatobot->Active()) {
    FDatobot->SetActive(false);
    FDatobot->SetPort(FPort);
    FDatobot->SetAddress(FServer);
    qnAnimate("Connecting server", 0);
    FDatobot->SetActive(true);
  }
  // Raises instead of returning false; Relogin catches it and shows the text. The authority is
  // quoted without credentials.
  if (!FDatobot->Connected()) throw Exception(Cz("Nelze navázat spojení s ") + ShownAuthority());
  qnAnimate(Cz("Oslovení serveru ") + ShownAuthority(), 0);
  TQnDocument reply(qnNoOwner);
  // RequestXml returns the error text, empty on success. The token argument is empty because the
  // server gives one only in this reply.
  const std::string error = RequestXml(FDatobot, Cz("...připojování k serveru"), "", LoginTimeout(),
                                         &reply, job.get());
  if (!error.empty()) {
    if (FLastError.empty()) FLastError = error;
    return false;
  }
  // Kept in a member because Respond derives the secret from it. An empty salt is a valid answer
  // and selects the other form of login there.
  FSalt = reply.Values("/*/salt");
  Token = reply.Values("/*/token");
  Challenge = reply.Values("/*/challenge");
  // If either is missing, Login stops here and no password hash is computed or sent.
  return !Token.empty() && !Challenge.empty();
}

bool TQnAffinity::Respond(const std::string& Token, const std::string& Challenge, TQnDocument& Reply) {
  struct TDone {
    ~TDone() { qnAnimate(Cz("Ověřování ukončeno"), 0); }
  } done;
  std::unique_ptr<TQnDocument> job = NewJob("login");
  job->SetValues("token", Token);
  // The password itself is not put into the job. With a salt the secret is its Md5Crypt, without
  // one the plain password; what is sent is a hash over h1 and the secret, and h1 already binds in
  // this attempt's challenge and token.
  const std::string secret = qnLoginSecret(FPassword, FSalt);
  if (FSalt.empty()) {
    md5 digest;
    digest.Init();
    digest.UpdateString(Challenge);
    // The raw digest bytes, not their hexadecimal text, are the seed. The string is built from a
    // range because the digest may contain zero bytes, at which a C string would end.
    const md5::TDigest raw = digest.GetDigest();
    job->SetValues("login", qnObfuscate(FLoginName, std::string(raw.begin(), raw.end())));
  }
  const std::string h1 = qnLoginH1(Challenge, FLoginName, secret, Token);
  job->SetValues("password", qnMd5(h1 + secret));
  qnAnimate(Cz("Ověřování hesla"), 0);
  std::string error;
  // Sends the same job again as long as the server answers "auth-code", each time with the code
  // just typed. It ends with an accepted reply, an error, or the user closing the query.
  for (;;) {
    // The same document takes every reply, so the previous one is removed first.
    Reply.Clear();
    error = RequestXml(FDatobot, Cz("...ověřování jména a hesla"), "", LoginTimeout(), &Reply, job.get());
    if (!error.empty()) {
      qnTrace("GetPhase1 result: " + error);
      break;
    }
    if (Reply.Values("/job/authorizer-message") != "auth-code") break;
    // Empty in the first round; later it is the code sent before, which the query then offers for
    // correction.
    std::string code = job->Values("auth-code");
    if (!AffinityDialogs.InputQuery ||
        !AffinityDialogs.InputQuery(
            Cz("Pravidla tohoto způsobu připojení vyžadují v tomto okamžiku nezávislou autorizaci.\r\n"
               "Vyčkejte na SMS zprávu zaslanou na Váš telefon a opište z ní číselný autorizační kód:"),
            code)) {
      error = Cz("Toto připojení vyžaduje SMS autorizaci!");
      break;
    }
    job->SetValues("auth-code", code);
  }
  // Set before TakeLoginReply, which replaces it with the error text of the reply.
  FLastError = error;
  if (!error.empty()) return false;
  TakeLoginReply(Reply);
  // After a login FChallenge holds h1, not the challenge the server sent.
  FChallenge = h1;
  return true;
}

void TQnAffinity::TakeLoginReply(TQnDocument& Reply) {
  // Freed first, so that after a failure below FAppInfo is null and not the data of an earlier
  // login. Such a failure is only traced; the login itself still counts.
  qnFreeAndNil(FAppInfo);
  try {
    auto info = std::make_unique<TQnDocument>(qnNoOwner);
    Reply.DocAccessPath("/*/app-info");
    if (Reply.XCount() > 0) info->CloneFrom(&Reply);
    Reply.DocRelease();
    // A file beside the program is loaded after the server's data, into the same document.
    const std::string file = qnSelfFolder() + "app-info.xml";
    if (qnFileExists(file)) info->LoadFromFile(file);
    FAppInfo = new TQnDocument(this);
    FAppInfo->CloneFrom(info.get());
  } catch (const std::exception& e) {
    qnFreeAndNil(FAppInfo);
    qnTrace("app-info: " + std::string(e.what()));
  }
  FLastError = Reply.Values("/*/error");
  // The new keywords are gathered in FWork and copied to FKeywords at the end, so the old set
  // stays readable until the reply has been read through.
  FWork->Clear();
  for (Reply.DocAccessPath("/*/user-info/properties/property"); !Reply.EoF(); Reply.Next())
    FWork->SetValues(Reply.Attrs("", "name"), Reply.Values(""));
  Reply.DocRelease();
  // The days left. A reply without the value counts as 1000 and gives no warning. 7 gives none
  // either, 6 warns of expiry in 6 days, and -2 reports a password that expired 2 days ago; the
  // negation is done in 64 bits because the smallest int32_t has no positive counterpart.
  const int32_t expired = Reply.ValueI("/*/user-info/expired", 1000);
  FExpirating = expired < 7;
  if (FExpirating) {
    const std::string when =
        expired < 0 ? Cz("Vaše heslo exspirovalo před ") + std::to_string(-int64_t{expired}) + " dny"
                    : Cz("Vaše heslo exspiruje za ") + std::to_string(expired) + Cz(" dní");
    // A yes only stores the current password in FWantChangePassword; the change is not made here,
    // in the middle of reading the reply.
    if (AffinityDialogs.YesNo &&
        AffinityDialogs.YesNo(when + Cz(".\r\nHeslo si můžete změnit příkazem v menu funkcí Změna hesla...") +
                              Cz("\r\nChcete si je změnit právě teď?")))
      FWantChangePassword = FPassword;
  }
  // A range with the values "A" and "B" becomes the keyword value "A;B"; one without values
  // becomes "true", so it can be told from a missing keyword, which reads as empty.
  for (Reply.DocAccessPath("/*/user-info/ranges/range"); !Reply.EoF(); Reply.Next()) {
    const std::string name = Reply.Attrs("", "name");
    FKeywordComments->SetValues(name, Reply.Attrs("", "comment"));
    std::string values;
    // Relative to the current range. This inner access must be released before the outer loop
    // calls Next, or Next would move in the list of values.
    Reply.DocAccessPath("value");
    for (bool first = true; !Reply.EoF(); Reply.Next(), first = false) {
      if (!first) values += ';';
      values += Reply.Values("");
    }
    // Read before DocRelease, while the count still refers to the values and not to the ranges.
    const bool none = Reply.XCount() == 0;
    Reply.DocRelease();
    FWork->SetValues(name, none ? std::string("true") : values);
  }
  Reply.DocRelease();
  FKeywords->Assign(FWork.get());
  // The full name is an ordinary keyword named "fullname"; without it FFullName is empty.
  FFullName = FKeywords->Values("fullname");
}

// ---- Password change, event log, logout --------------------------------------

bool TQnAffinity::ChangePassword(const std::string& OldPassword) {
  // The window starts with OldPassword and hands back both passwords. False means that nothing was
  // sent, because the window was closed or does not exist.
  std::string old = OldPassword, fresh;
  if (!AffinityDialogs.ChangePassword ||
      !AffinityDialogs.ChangePassword(Cz("Změna hesla pro účet ") + FLoginName + "@" + FServer, old, fresh))
    return false;
  // Checked against the password of this login, before the server is asked.
  if (old != FPassword) throw QnException(Cz("Chybně zadané staré heslo"), nullptr, false);
  FSalt = NewSalt();
  std::unique_ptr<TQnDocument> job = NewJob("change-password");
  job->SetValues("token", FToken);
  // The value sent is what qnLoginSecret gives for this salt and password, so a later login can
  // prove the new password without sending it.
  job->SetValues("new-password", Md5Crypt(FSalt, fresh));
  const std::string error =
      RequestXml(FDatobot, Cz("...změna hesla"), FToken, LoginTimeout(), nullptr, job.get());
  FLastError = error;
  if (!error.empty()) throw QnException(Cz("Chyba při změně hesla:\r\n") + error, nullptr, false);
  // Only after the server has accepted the change; until then the old password stays in use.
  FPassword = fresh;
  return true;
}

void TQnAffinity::Log(const std::string& EventType, const std::string& Event, double StartTime, double EndTime,
                      const std::string& t1, const std::string& t2, const std::string& t3, const std::string& t4,
                      TQnDocument* Data) {
  try {
    std::unique_ptr<TQnDocument> job = NewJob("log");
    // The server's event log is read by its operators: a db URL in a text
    // (an error naming the document it could not load) goes without its
    // password, as everywhere else a text is shown.
    job->SetValues("type", EventType);
    job->SetValues("event", qnMaskDbPasswords(Event));
    // A time of 0 means none and is left out of the job.
    if (StartTime != 0) job->SetValues("start", ServerTime(StartTime, FDatobot->TimeDelta()));
    if (EndTime != 0) job->SetValues("end", ServerTime(EndTime, FDatobot->TimeDelta()));
    const std::string* tags[] = {&t1, &t2, &t3, &t4};
    // Empty tags are skipped but the others keep their numbers: with only t2 filled, the job
    // carries "tag2" alone. Masking comes before the cut to 64 bytes, so that qnMaskDbPasswords
    // sees a whole URL and not a piece of one.
    for (int i = 0; i < 4; ++i)
      if (!tags[i]->empty()) job->SetValues("tag" + std::to_string(i + 1), qnMaskDbPasswords(*tags[i]).substr(0, 64));
    if (Data) {
      job->DocAccessNew("data");
      job->XAddChild(Data);
      job->DocRelease();
    }
    RequestXml(FDatobot, "...eventlog", FToken, -1, nullptr, job.get());
  } catch (const std::exception&) {
    // The log is a courtesy to the server; a failure must not stop the
    // operation being logged.
  }
}

void TQnAffinity::Logout() {
  try {
    // Without an active connection there is nothing to send, and none is opened just to log out.
    if (!FDatobot->Active()) return;
    std::unique_ptr<TQnDocument> job = NewJob("login");
    job->SetValues("logout", "");
    // Nobody awaits the reply, but the job must leave before the program
    // ends: the socket thread writes it, and the connection's destruction
    // would drop what it had not written yet. A slow machine gets the
    // connection's own time limit; a failure is not reported.
    if (RequestXml(FDatobot, "...logout", FToken, -1, nullptr, job.get()).empty())
      FDatobot->WaitSent(LoginTimeout());
  } catch (const std::exception&) {
    // Logging out happens on the way out; nothing is left to report to.
  }
}

// The request functions met a missing login: the session is gone, whatever
// the affinity believed.
void TQnAffinity::RequestRelogin(const std::string& Auto) {
  // Must be cleared first: Relogin's loop does not run while the flag is set.
  FAuthenticated = false;
  Relogin(Auto);
}

void TQnAffinity::RequestLog(const std::string& EventType, const std::string& Event, double StartTime,
                             double EndTime, const std::string& t1, const std::string& t2, const std::string& t3,
                             const std::string& t4, TQnDocument* Data) {
  Log(EventType, Event, StartTime, EndTime, t1, t2, t3, t4, Data);
}

// ---- Hashes ------------------------------------------------------------------

std::string qnLoginSecret(const std::string& Password, const std::string& Salt) {
  // Shared by Respond and anyone checking a password, so the rule for an empty salt stands in one
  // place.
  return Salt.empty() ? Password : Md5Crypt(Salt, Password);
}

std::string qnLoginH1(const std::string& Challenge, const std::string& LoginName, const std::string& Secret,
                      const std::string& Token) {
  // Order and content of the four parts belong to the protocol: the server can only match the hash
  // if it joins them in the same way.
  return qnMd5(Challenge + LoginName + Secret + Token);
}

// "AB" with the seed "!" gives 0x41^0x21 = 0x60 and 0x42^0x21 = 0x63, so "6063". The result is
// plain text, twice as long as S, whatever bytes the combination yields.
std::string qnObfuscate(const std::string& S, const std::string& Seed) {
  const std::string x = Xor(S, Seed);
  std::string out;
  out.reserve(x.size() * 2);
  for (char c : x) out += HexByte(static_cast<uint8_t>(c));
  return out;
}

std::string qnUnObfuscate(const std::string& S, const std::string& Seed) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < S.size(); i += 2) {
    const int hi = HexDigit(S[i]), lo = HexDigit(S[i + 1]);
    if (hi < 0 || lo < 0) throw EConvertError("'" + S.substr(i, 2) + "' is not a valid hexadecimal pair");
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return Xor(bytes, Seed);
}

// ---- Script functions ----------------------------------------------------------

TQnAffinity* qnFindAffinity(const std::string& Name, bool Authenticated) {
  // Names are compared without regard to case, and the affinity created first wins. With
  // Authenticated set, one that is not logged in is passed over. Returns null when none fits,
  // which callers must test.
  for (TQnAffinity* a : Affinities())
    if (qnSameText(a->Name(), Name) && (!Authenticated || a->Authenticated())) return a;
  return nullptr;
}

TQnAffinity* qnCreateAffinity(const std::string& Name, const std::string& Authority, bool Authenticate) {
  // Outside the try block, so this text reaches the caller unchanged and not wrapped in the
  // general message below.
  if (qnFindAffinity(Name, false)) throw QnException("Affinity \"" + Name + "\" already exists", nullptr, false);
  TQnAffinity* a = nullptr;
  try {
    // The holder is made when first needed and then kept for later affinities.
    TComponent* owner = AffinityOwner ? AffinityOwner : gHolder;
    if (!owner) owner = gHolder = new TComponent(nullptr);
    a = new TQnAffinity(owner);
    a->SetName(Name);
    a->SetAuthority(qnTrim(Authority));
    if (Authenticate) {
      a->Relogin("");
      // A login given up by the user is not an error: qnFreeAndNil also sets the pointer to null,
      // and null is returned.
      if (!a->Authenticated()) qnFreeAndNil(a);
    }
    return a;
  } catch (const std::exception& e) {
    // a is still null if the constructor threw, and delete then does nothing. Otherwise the
    // destructor also takes the half-made affinity out of the registry, so the name can be used
    // again.
    delete a;
    throw QnException(Cz("Affinitu ") + Name + Cz(" nelze vytvořit"), &e, false);
  }
}

void qnAffinityLog(const std::string& Name, const std::string& EventType, const std::string& Event,
                   double StartTime, double EndTime, const std::string& t1, const std::string& t2,
                   const std::string& t3, const std::string& t4, TQnDocument* Data) {
  // An unknown name is ignored, in keeping with Log, which does not report failures either.
  if (TQnAffinity* a = qnFindAffinity(Name, false)) a->Log(EventType, Event, StartTime, EndTime, t1, t2, t3, t4, Data);
}

std::string qnAffinityAuthority() {
  // Asks for "default" whether or not it is logged in, since the place is known before the login.
  // Server, login name and user below require a login and otherwise fall back to the names of this
  // computer and its user.
  TQnAffinity* a = qnFindAffinity("default", false);
  return a ? a->Authority() : std::string();
}

std::string qnAffinityServer() {
  TQnAffinity* a = qnFindAffinity("default", true);
  return a ? a->Server() : qnComputerName();
}

uint32_t qnAffinityRxBytes(const std::string& Name) {
  TQnAffinity* a = qnFindAffinity(Name, false);
  // Narrowed to 32 bits because scripts receive a Cardinal; an unknown name reads as 0.
  return a ? static_cast<uint32_t>(a->Datobot()->RxBytes()) : 0;
}

std::string qnAffinityLoginName() {
  TQnAffinity* a = qnFindAffinity("default", true);
  return a ? a->LoginName() : qnUserName();
}

std::string qnAffinityUser() {
  TQnAffinity* a = qnFindAffinity("default", true);
  return a ? a->FullName() : qnUserName();
}

std::string qnAffinityKeyword(const std::string& Name, const std::string& Keyword) {
  TQnAffinity* a = qnFindAffinity(Name, true);
  // A keyword made from a range can hold several values joined by ";", or "true". Empty means no
  // such login or no such keyword.
  return a ? a->Keywords()->Values(Keyword) : std::string();
}

// ---- Registration --------------------------------------------------------------

std::string TQnAffinity::RequiredScriptClasses() { return "QnObject,QnDocument"; }

// Each declaration is the text that scripts are checked against, so its parameters must keep
// matching the C++ function bound beside it in number, order and type.
void TQnAffinity::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterFunction("qnCreateAffinity",
                     "function qnCreateAffinity(const Name,Authority: String; Authenticate: Boolean): TQnAffinity;",
                     ScNative<&qnCreateAffinity>);
  R.RegisterFunction("qnFindAffinity", "function qnFindAffinity(const Name: String; Authenticated: Boolean): TQnAffinity;",
                     ScNative<&qnFindAffinity>);
  R.RegisterMethod("function SamePassword(const S: String): Boolean;", ScMethod<&TQnAffinity::SamePassword>);
  R.RegisterMethod(
      "procedure Log(const EventType,Event: String; StartTime,EndTime: Double; const t1,t2,t3,t4: String; "
      "Data: TQnDocument)",
      ScMethod<&TQnAffinity::Log>);
  R.RegisterFunction("qnAffinityLog",
                     "procedure qnAffinityLog(const Name,EventType,Event: String; StartTime,EndTime: Double; "
                     "const t1,t2,t3,t4: String; Data: TQnDocument)",
                     ScNative<&qnAffinityLog>);
  R.RegisterFunction("qnAffinityAuthority", "function qnAffinityAuthority: String;", ScNative<&qnAffinityAuthority>);
  R.RegisterFunction("qnAffinityServer", "function qnAffinityServer: String;", ScNative<&qnAffinityServer>);
  R.RegisterFunction("qnAffinityRxBytes", "function qnAffinityRxBytes(const Name: String): Cardinal;",
                     ScNative<&qnAffinityRxBytes>);
  R.RegisterFunction("qnAffinityLoginName", "function qnAffinityLoginName: String;", ScNative<&qnAffinityLoginName>);
  R.RegisterFunction("qnAffinityUser", "function qnAffinityUser: String;", ScNative<&qnAffinityUser>);
  R.RegisterFunction("qnAffinityKeyword", "function qnAffinityKeyword(const Name,Keyword: String): String;",
                     ScNative<&qnAffinityKeyword>);
  R.RegisterFunction("qnUnObfuscate", "function qnUnObfuscate(const S, Seed: String): String;",
                     ScNative<&qnUnObfuscate>);
  R.RegisterFunction("qnObfuscate", "function qnObfuscate(const S, Seed: String): String;", ScNative<&qnObfuscate>);
}

namespace {

// Finds affinities that are not logged in as well, because the request functions can log them in
// through RequestRelogin.
TQnObject* FindLogin(const std::string& Name) { return qnFindAffinity(Name, false); }

void InitializeAffinities() {
  RegisterScriptClasses({&qnScriptClassOf<TQnAffinity>});
  FindRequestLoginHook = &FindLogin;
}

void FinalizeAffinities() {
  // The hook goes first, so that no request can look up an affinity while they are being
  // destroyed. Freeing the holder frees the affinities it owns; those made under AffinityOwner end
  // with that owner.
  FindRequestLoginHook = nullptr;
  qnFreeAndNil(gHolder);
}

}  // namespace

const TQnUnit qnAffinitiesUnit = {"qnAffinities", InitializeAffinities, FinalizeAffinities};

}  // namespace qn
