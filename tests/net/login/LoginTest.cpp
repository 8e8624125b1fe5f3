// Named server logins against the python3 application server over TLS. The
// peer (login_jobs.py) computes the challenge and response with hashlib, hmac
// and crypt from the protocol's formulas, so a login succeeds only when our
// hashes agree with independent ones. The login windows are answered in
// order by the answers a test queues; a window nobody expected fails the
// test.
#include <gtest/gtest.h>

#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QComboBox>
#include <deque>
#include <filesystem>
#include <functional>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Version.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnChangePwds.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnLoginDlgs.h"
#include "qn/gui/dialogs/qnTimedOks.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/net/qnDatobotRequests.h"
#include "tests/net/DatobotFixture.h"
#include "tests/net/TlsCertificates.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

std::string Cp(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }
std::string Cp(const QString& S) { return qnUtf8ToCp1250(S.toStdString()); }

// ---- Without a server ----------------------------------------------------------

TEST(AffinityAuthority, PartsAndReadBack) {
  struct {
    const char* Text;
    const char* Service;
    const char* Server;
    const char* Port;
  } cases[] = {
      {"login@srv:4321", "login", "srv", "4321"},
      {"srv", "login", "srv", "4321"},
      {"data@db.example:-4400", "data", "db.example", "-4400"},
      {"srv:99/jan/heslo", "login", "srv", "99"},  // the entry's credentials stay out
      {".", "login", "localhost", "4321"},         // the program's folder is local
  };
  for (const auto& c : cases) {
    TQnAffinity a(qnNoOwner);
    a.SetAuthority(c.Text);
    EXPECT_EQ(a.Service(), c.Service) << c.Text;
    EXPECT_EQ(a.Server(), c.Server) << c.Text;
    EXPECT_EQ(a.Port(), c.Port) << c.Text;
    EXPECT_EQ(a.Authority(), std::string(c.Server) + ":" + c.Port) << c.Text;
  }
  TQnAffinity a(qnNoOwner);
  a.SetService("");
  a.SetPort("");
  EXPECT_EQ(a.Service(), "login");
  EXPECT_EQ(a.Port(), "4321");
}

TEST(AffinityObfuscate, HexPairsAndTheWayBack) {
  const std::string seed("\x01\x02\xff", 3);
  struct {
    std::string Text;
    std::string Seed;
    std::string Scrambled;
  } cases[] = {
      {"abc", "abc", "000000"},
      {"", "", ""},
      {"", "key", ""},
      {"A", "B", "03"},
      {"abcd", seed, "6060" "9C65"},
      {Cp("Žluť"), "k", "E507" "1EF6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnObfuscate(c.Text, c.Seed), c.Scrambled) << c.Text;
    EXPECT_EQ(qnUnObfuscate(c.Scrambled, c.Seed), c.Text) << c.Text;
  }
  // An odd last digit is ignored; lower-case digits read as well.
  EXPECT_EQ(qnUnObfuscate("6060" "9c655", seed), "abcd");
  // Nothing to take the bytes modulo: an error, never a division by zero.
  for (const char* s : {"a", "00"}) {
    try {
      (void)(std::string(s) == "a" ? qnObfuscate(s, "") : qnUnObfuscate(s, ""));
      ADD_FAILURE() << s;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Empty seed") << s;
    }
  }
}

TEST(AffinityScriptClass, RegistersItsMembersInOrder) {
  static std::vector<std::string> seen;
  seen.clear();
  struct TReset {
    ~TReset() { DumpHook = nullptr; }
  } reset;
  DumpHook = [](const std::string& Unit, const std::string&, const std::string& Kind,
                const std::string& Name, const std::string&, const std::string&) {
    if (Unit == "QnAffinity" && Kind != "class" && Kind != "type" && Name != "Breakpoint") seen.push_back(Name);
  };
  TQnEngineScript script(qnNoOwner);
  TStringStream output;
  script.StdOut = &output;
  script.SetSource(
      "uses Classes, QnScript, QnDocument, QnDatobot, QnAffinity;\r\n"
      "var a: TQnAffinity;\r\n"
      "begin\r\n"
      "  WriteLn(qnObfuscate('ab', 'ab') + ' ' + qnUnObfuscate('0300', 'BA'));\r\n"
      "  if qnFindAffinity('x', False) = nil then WriteLn('none');\r\n"
      "  WriteLn(qnAffinityAuthority + '|' + qnAffinityKeyword('x', 'y') + '|' + IntToStr(qnAffinityRxBytes('x')));\r\n"
      "  a := TQnAffinity.Create(ThisScript);\r\n"
      "  a.Authority := 'svc@host:77';\r\n"
      "  a.Password := 'p';\r\n"
      "  WriteLn(a.Authority + ' ' + a.Service + ' ' + a.Server + ' ' + a.Port);\r\n"
      "  if a.SamePassword('p') and not a.SamePassword('q') and not a.Authenticated then WriteLn('same');\r\n"
      "  if (a.Datobot <> nil) and (a.AppInfo = nil) then WriteLn('parts');\r\n"
      "end.");
  script.RunToEnd();
  EXPECT_EQ(output.DataString(), "0000 AA\r\nnone\r\n||0\r\nhost:77 svc host 77\r\nsame\r\nparts\r\n");
  const std::vector<std::string> expected = {
      "qnCreateAffinity",    "qnFindAffinity",   "SamePassword",   "Log",
      "qnAffinityLog",       "qnAffinityAuthority", "qnAffinityServer", "qnAffinityRxBytes",
      "qnAffinityLoginName", "qnAffinityUser",   "qnAffinityKeyword", "qnUnObfuscate",
      "qnObfuscate"};
  EXPECT_EQ(seen, expected);
}

// ---- Against the server ------------------------------------------------------------

std::string LoadFile(const std::string& URL, bool) { return qnReadFile(URL); }

const char* const kUsers = R"({
  "jan": {"password": "heslo", "expired": 10,
          "properties": {"fullname": "Jan Novák", "dept": "ARO"},
          "ranges": [["orders", "Objednávky", ["read", "write"]], ["admin", "Správa", []]],
          "app_info": "<app-info><name>JIP</name></app-info>"},
  "eva": {"password": "tajne", "salt": "k3Jx9aQ2", "next_password": "nove"},
  "sms": {"password": "x", "sms": "4711"},
  "late": {"password": "p", "expired": -3},
  "soon": {"password": "p", "expired": 2}
})";

// A window that was shown: its kind and its text.
struct TShown {
  std::string Kind;
  std::string Text;
};

class Login : public DatobotTest {
 protected:
  void SetUp() override {
    DatobotTest::SetUp();
    FDir = (qnTestRoot() / "tls").string();
    std::filesystem::create_directories(FDir + "/certificates");
    const std::string& d = FDir;
    MakeAuthority(d, "test");
    MakeCertificate(d, "test", "127.0.0.1", d + "/server.key", d + "/server.pem", "", 1);
    CopyFile(d + "/test.ca.pem", d + "/ca.pem");
    // The client's default certificate where the content server keeps it.
    const std::string base = d + "/certificates/certificate";
    MakeCertificate(d, "test", "client", base + ".key.pem", base + ".cert.pem", "pelrodvisna", 2);
    CopyFile(d + "/test.ca.pem", base + ".root.pem");
    DocLoadFromURL = &LoadFile;
    FServed = std::make_unique<TServedCertificates>(d + "/certificates");
    StartPeer(d);
    FControl = NewDatobot(true);
    FControl->SetActive(true);
    EXPECT_EQ(AskText(*FControl, std::string("login-config ") + kUsers), "configured");
    FOwner = std::make_unique<TComponent>(nullptr);
    AffinityOwner = FOwner.get();
    ModalAnswerHook = [this](QDialog& D) { return Answer(D); };
    // The last login is remembered for the user; the cases of the suite
    // share one user (and process), and each starts as on a first login.
    qnSetLastLoginName("");
    qnSetLastAuthority("");
  }
  void TearDown() override {
    ModalAnswerHook = nullptr;
    EXPECT_TRUE(FAnswers.empty()) << FAnswers.size() << " answers left";
    AffinityOwner = nullptr;
    FOwner.reset();
    FControl.reset();
    FServed.reset();
    DocLoadFromURL = nullptr;
    DatobotTest::TearDown();
  }

  // The peer as an authority; with a user, its login name and password.
  std::string Peer() const { return "127.0.0.1:-" + FPort; }
  std::string Entry(const std::string& User, const std::string& Password) const {
    return Peer() + "/" + User + "/" + Password;
  }

  std::string State() { return AskText(*FControl, "login-state"); }

  // Sends a job through the named login; the error text, and the reply's
  // XML in Reply.
  std::string Request(const std::string& Affinity, const std::string& Job, std::string* Reply = nullptr) {
    TQnDocument request(qnNoOwner), data(qnNoOwner);
    request.SetXmlString("<request>" + Job + "</request>");
    const std::string error = qnDatobotRequest2(Affinity, "test", &request, &data, 10000);
    if (Reply) *Reply = data.XmlString();
    return error;
  }

  // ---- The windows -----------------------------------------------------------

  int Answer(QDialog& D) {
    FShown.push_back(Describe(D));
    if (FAnswers.empty()) {
      ADD_FAILURE() << "unexpected window " << FShown.back().Kind << ": " << FShown.back().Text;
      return QDialog::Rejected;
    }
    auto answer = std::move(FAnswers.front());
    FAnswers.pop_front();
    return answer(D);
  }
  static TShown Describe(QDialog& D) {
    if (auto* f = dynamic_cast<TLoginDlgForm*>(&D)) {
      std::string servers;
      for (int i = 0; i < f->ServerCombo->count(); ++i) servers += Cp(f->ServerCombo->itemText(i)) + ";";
      return {"login", Cp(f->Label5->toolTip()) + "|" + Cp(f->UserEdit->text()) + "|" + servers};
    }
    if (auto* f = dynamic_cast<TTimedOkForm*>(&D)) return {"timed", Cp(f->Label1->text())};
    if (auto* f = dynamic_cast<QInputDialog*>(&D)) return {"input", Cp(f->labelText()) + "|" + Cp(f->textValue())};
    if (auto* f = dynamic_cast<QMessageBox*>(&D)) return {"yesno", Cp(f->text())};
    if (auto* f = dynamic_cast<TChangePwdForm*>(&D)) return {"password", Cp(f->Label2->text()) + "|" + Cp(f->OldPwdEdit->text())};
    return {"other", D.metaObject()->className()};
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const TShown& s : FShown) kinds.push_back(s.Kind);
    return kinds;
  }

  void LoginAs(const std::string& User, const std::string& Password, int Server = -1) {
    FAnswers.push_back([=](QDialog& D) {
      auto& f = dynamic_cast<TLoginDlgForm&>(D);
      if (Server >= 0) f.ServerCombo->setCurrentIndex(Server);
      f.UserEdit->setText(QString::fromStdString(User));
      f.PasswordEdit->setText(QString::fromStdString(Password));
      f.Button1->click();
      return kQnModalRun;
    });
  }
  void Press(int Result) {
    FAnswers.push_back([=](QDialog&) { return Result; });
  }
  void StopRetrying() {
    FAnswers.push_back([](QDialog& D) {
      dynamic_cast<TTimedOkForm&>(D).Button1->click();
      return kQnModalRun;
    });
  }
  void Type(const std::string& Text) {
    FAnswers.push_back([=](QDialog& D) {
      dynamic_cast<QInputDialog&>(D).setTextValue(QString::fromStdString(Text));
      return int(QDialog::Accepted);
    });
  }
  void AnswerYes(bool Yes) {
    FAnswers.push_back([=](QDialog& D) {
      auto& box = dynamic_cast<QMessageBox&>(D);
      for (QAbstractButton* b : box.buttons())
        if (b->text().contains(Yes ? "Ano" : "Ne")) b->click();
      return kQnModalRun;
    });
  }
  void ChangeTo(const std::string& Old, const std::string& New) {
    FAnswers.push_back([=](QDialog& D) {
      auto& f = dynamic_cast<TChangePwdForm&>(D);
      f.OldPwdEdit->setText(QString::fromStdString(Old));
      f.NewPwd1Edit->setText(QString::fromStdString(New));
      f.NewPwd2Edit->setText(QString::fromStdString(New));
      f.Button1->click();
      return kQnModalRun;
    });
  }

  std::string FDir;
  std::unique_ptr<TQnDatobot> FControl;
  std::unique_ptr<TServedCertificates> FServed;
  std::unique_ptr<TComponent> FOwner;
  std::deque<std::function<int(QDialog&)>> FAnswers;
  std::vector<TShown> FShown;
};

bool IsHex32(const std::string& S) {
  return S.size() == 32 && S.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(Login, CredentialsOfTheEntryLogInWithoutAWindow) {
  // Without a salt the password itself enters the hashes and the login name
  // travels scrambled; with one, its "$1$" hash (crypt on the peer's side).
  for (const char* user : {"jan", "eva"}) {
    SCOPED_TRACE(user);
    const std::string password = std::string(user) == "jan" ? "heslo" : "tajne";
    TTraceLines::Instance().Clear();
    // Two entries without names, the first with credentials, and no last
    // authority that matches either.
    qnSetLastAuthority("elsewhere:1");
    TQnAffinity* a = qnCreateAffinity(user, Entry(user, password) + ";10.0.0.1:1", true);
    ASSERT_NE(a, nullptr) << (a ? a->LastError() : "");
    EXPECT_TRUE(a->Authenticated());
    EXPECT_EQ(a->LoginName(), user);
    EXPECT_EQ(a->Authority(), Peer());
    EXPECT_TRUE(a->Datobot()->Active());
    EXPECT_EQ(a->LastError(), "");
    EXPECT_EQ(a->Token().size(), 32u);
    EXPECT_TRUE(IsHex32(a->Challenge())) << a->Challenge();
    EXPECT_EQ(qnGetLastLoginName(), user);
    EXPECT_EQ(qnGetLastAuthority(), Peer());
    EXPECT_TRUE(FShown.empty());
    // Neither the password nor the token reached a trace line.
    for (const std::string& line : TTraceLines::Instance().Lines()) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(a->Token()), std::string::npos) << line;
    }
  }
  const std::string state = State();
  EXPECT_NE(state.find("\"version\": \"" + qnVersion() + "\""), std::string::npos) << state;
  EXPECT_NE(state.find(R"({"login": "jan", "good": true)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"({"login": "eva", "good": true)"), std::string::npos) << state;
  EXPECT_EQ(state.find("\"good\": false"), std::string::npos) << state;
}

TEST_F(Login, TheReplyGivesPropertiesRightsAndApplicationInformation) {
  TQnAffinity* a = qnCreateAffinity("default", Entry("jan", "heslo"), true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FullName(), Cp("Jan Novák"));
  EXPECT_EQ(a->Keywords()->Text(), Cp("fullname=Jan Novák\r\ndept=ARO\r\norders=read;write\r\nadmin=true\r\n"));
  EXPECT_EQ(a->KeywordComments()->Text(), Cp("orders=Objednávky\r\nadmin=Správa\r\n"));
  ASSERT_NE(a->AppInfo(), nullptr);
  EXPECT_EQ(a->AppInfo()->Values("/app-info/name"), "JIP");
  EXPECT_EQ(a->AppInfo()->Owner(), a);
  EXPECT_FALSE(a->Expirating());
  // The functions that read the default login.
  EXPECT_EQ(qnFindAffinity("DEFAULT", true), a);
  EXPECT_EQ(qnAffinityUser(), Cp("Jan Novák"));
  EXPECT_EQ(qnAffinityLoginName(), "jan");
  EXPECT_EQ(qnAffinityServer(), "127.0.0.1");
  EXPECT_EQ(qnAffinityAuthority(), Peer());
  EXPECT_EQ(qnAffinityKeyword("default", "orders"), "read;write");
  EXPECT_EQ(qnAffinityKeyword("default", "admin"), "true");
  EXPECT_GT(qnAffinityRxBytes("Default"), 0u);
  try {
    qnCreateAffinity("Default", Peer(), false);
    ADD_FAILURE() << "a second affinity of one name";
  } catch (const QnException& e) {
    EXPECT_EQ(e.Message(), "Affinity \"Default\" already exists");
  }
  // Another service keeps the login; another keyword (as every other part
  // of the login) ends it.
  a->SetService("other");
  EXPECT_TRUE(a->Authenticated());
  a->SetKeyword("k");
  EXPECT_FALSE(a->Authenticated());
  // Logged out, the functions fall back to the machine's own names.
  a->SetAuthenticated(false);
  EXPECT_EQ(qnFindAffinity("default", true), nullptr);
  EXPECT_EQ(qnFindAffinity("default", false), a);
  EXPECT_EQ(qnAffinityKeyword("default", "orders"), "");
  EXPECT_EQ(qnAffinityUser(), qnUserName());
  EXPECT_EQ(qnAffinityServer(), qnComputerName());
}

TEST_F(Login, AnApplicationInformationFileReplacesTheServers) {
  const std::string file = qnSelfFolder() + "app-info.xml";
  qnWriteFile(file, "<app-info><name>local</name></app-info>");
  TQnAffinity* a = qnCreateAffinity("default", Entry("jan", "heslo"), true);
  std::filesystem::remove(file);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->AppInfo(), nullptr);
  EXPECT_EQ(a->AppInfo()->Values("/app-info/name"), "local");
}

TEST_F(Login, ARefusedPasswordOffersToStopRetryingThenTheWindow) {
  // The timed message runs out once (the entry's credentials are tried
  // again), then the user stops the retries and the login window comes,
  // headed by the failure; there the right password logs in.
  Press(2);
  StopRetrying();
  LoginAs("jan", "heslo");
  TQnAffinity* a = qnCreateAffinity("default", Entry("jan", "spatne"), true);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Authenticated());
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"timed", "timed", "login"}));
  const std::string refused = Cp("...ověřování jména a hesla\r\nBad login name or password");
  EXPECT_EQ(FShown[0].Text, Cp("Spojení se nezdařilo. Stiskni OK pro ukončení dalších pokusů!\r\n(") + refused + ")");
  // The window is headed by the failure and offers the entry without its
  // password.
  EXPECT_EQ(FShown[2].Text, refused + "|jan|" + Peer() + ";");
  for (const TShown& s : FShown) EXPECT_EQ(s.Text.find("spatne)"), std::string::npos) << s.Text;
}

TEST_F(Login, CancelInTheWindowCreatesNoAffinity) {
  Press(kQnDlgCancel);
  EXPECT_EQ(qnCreateAffinity("default", Peer(), true), nullptr);
  EXPECT_EQ(qnFindAffinity("default", false), nullptr);
  EXPECT_EQ(Kinds(), std::vector<std::string>{"login"});
}

TEST_F(Login, NamedEntriesShowTheWindowWithTheirNames) {
  // The fallback choice is the first entry's name, which carries no
  // credentials: the window comes; the user picks the entry and logs in.
  qnSetLastAuthority("");
  LoginAs("eva", "tajne", 0);
  TQnAffinity* a = qnCreateAffinity("default", "main=" + Peer() + ";spare=10.0.0.1:1", true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(FShown[0].Text, Cp("Přihlášení k serveru") + "|" + qnUserName() + "|main;spare;");
  EXPECT_EQ(a->Authority(), Peer());
  EXPECT_EQ(qnGetLastAuthority(), Peer());
}

TEST_F(Login, AFailedConnectionEndsInTheWindowWithTheWarningCaption) {
  // Nothing listens on port 1: the error is raised and shown as a warning.
  LoginAs("jan", "heslo", 1);
  qnSetLastAuthority("127.0.0.1:1");
  TQnAffinity* a = qnCreateAffinity("default", "127.0.0.1:1;" + Peer(), false);
  a->SetLoginName("jan");
  a->SetPassword("heslo");
  a->SetAuthenticated(true);
  EXPECT_TRUE(a->Authenticated());
  ASSERT_EQ(Kinds(), std::vector<std::string>{"login"});
  EXPECT_EQ(FShown[0].Text.rfind(Cp("!Chyba při přihlašování:\r\n"), 0), 0u) << FShown[0].Text;
}

TEST_F(Login, AnSmsCodeIsAskedUntilTheServerTakesIt) {
  const std::string prompt =
      Cp("Pravidla tohoto způsobu připojení vyžadují v tomto okamžiku nezávislou autorizaci.\r\n"
         "Vyčkejte na SMS zprávu zaslanou na Váš telefon a opište z ní číselný autorizační kód:");
  Type("1");
  Type("4711");
  TQnAffinity* a = qnCreateAffinity("default", Entry("sms", "x"), true);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Authenticated());
  // The second question starts from the code given before.
  ASSERT_EQ(Kinds(), (std::vector<std::string>{"input", "input"}));
  EXPECT_EQ(FShown[0].Text, prompt + "|");
  EXPECT_EQ(FShown[1].Text, prompt + "|1");
  EXPECT_NE(State().find("\"sms_asks\": 2"), std::string::npos);

  // Cancelled, the login fails with its own text.
  Press(QDialog::Rejected);
  TQnAffinity b(qnNoOwner);
  b.SetAuthority(Peer());
  b.SetLoginName("sms");
  b.SetPassword("x");
  EXPECT_FALSE(b.Login("1.0", ""));
  EXPECT_EQ(b.LastError(), Cp("Toto připojení vyžaduje SMS autorizaci!"));
  EXPECT_EQ(b.Token(), "");
}

TEST_F(Login, AnExpiringPasswordAsksToChangeItNow) {
  struct {
    const char* User;
    int Asked;  // -1 no question, 0 answered No, 1 answered Yes
    const char* Question;
  } cases[] = {
      {"jan", -1, ""},
      {"late", 1, "Vaše heslo exspirovalo před 3 dny"},
      {"soon", 0, "Vaše heslo exspiruje za 2 dní"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.User);
    FShown.clear();
    if (c.Asked >= 0) AnswerYes(c.Asked == 1);
    const std::string password = std::string(c.User) == "jan" ? "heslo" : "p";
    TQnAffinity* a = qnCreateAffinity(c.User, Entry(c.User, password), true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Expirating(), c.Asked >= 0);
    EXPECT_EQ(a->WantChangePassword(), c.Asked == 1 ? password : "");
    if (c.Asked < 0) {
      EXPECT_TRUE(FShown.empty());
      continue;
    }
    ASSERT_EQ(Kinds(), std::vector<std::string>{"yesno"});
    EXPECT_EQ(FShown[0].Text, Cp(c.Question) + Cp(".\r\nHeslo si můžete změnit příkazem v menu funkcí Změna hesla...") +
                                  Cp("\r\nChcete si je změnit právě teď?"));
  }
}

TEST_F(Login, PasswordChange) {
  TQnAffinity* a = qnCreateAffinity("default", Entry("eva", "tajne"), true);
  ASSERT_NE(a, nullptr);
  // Cancel changes nothing; a wrong old password is refused here.
  Press(kQnDlgCancel);
  EXPECT_FALSE(a->ChangePassword("tajne"));
  ChangeTo("zle", "nove");
  try {
    a->ChangePassword("tajne");
    ADD_FAILURE() << "a wrong old password";
  } catch (const QnException& e) {
    EXPECT_EQ(e.Message(), Cp("Chybně zadané staré heslo"));
  }
  EXPECT_TRUE(a->SamePassword("tajne"));
  // The new password travels as its "$1$" hash with a new salt, which the
  // peer checks with crypt.
  ChangeTo("tajne", "nove");
  EXPECT_TRUE(a->ChangePassword("tajne"));
  EXPECT_EQ(FShown.back().Text, Cp("Změna hesla pro účet eva@127.0.0.1") + "|tajne");
  EXPECT_TRUE(a->SamePassword("nove"));
  const std::string state = State();
  EXPECT_NE(state.find(R"("password_changes": [{"login": "eva", "good": true)"), std::string::npos) << state;
  // The next login uses the new salt and password.
  a->SetAuthenticated(false);
  a->SetAuthenticated(true);
  EXPECT_TRUE(a->Authenticated()) << a->LastError();
  // A refused change raises with the server's text.
  EXPECT_EQ(Request("default", R"(<job _select="drop-sessions"/>)"), "");
  ChangeTo("nove", "dalsi");
  try {
    a->ChangePassword("nove");
    ADD_FAILURE() << "a refused change";
  } catch (const QnException& e) {
    EXPECT_EQ(e.Message(), Cp("Chyba při změně hesla:\r\n") + Cp("...změna hesla\r\nMissing login"));
  }
  EXPECT_TRUE(a->SamePassword("nove"));
}

TEST_F(Login, EventLogAndLogout) {
  TQnAffinity* a = qnCreateAffinity("default", Entry("jan", "heslo"), true);
  ASSERT_NE(a, nullptr);
  const double start = qnEncodeDate(2026, 12, 12) + 0.5, end = start + 1.0 / 24;
  TQnDocument data(qnNoOwner);
  data.SetXmlString("<d><v>1</v></d>");
  a->Log("info", "work", start, end, "t1", std::string(70, 'x'), "", "", &data);
  qnAffinityLog("DEFAULT", "error", "late", 0, 0, "", "", "", "t4", nullptr);
  qnAffinityLog("nobody", "error", "lost", start, end, "", "", "", "", nullptr);
  // A reply on the same connection comes after both log jobs were read.
  EXPECT_EQ(Request("default", R"(<job _select="echo"/>)"), "");
  const int32_t delta = a->Datobot()->TimeDelta();
  const auto at = [&](double t) {
    return "U" + std::to_string(qnUnixMs(t) + (delta == kDatobotTimeUnknown ? 0 : delta));
  };
  const std::string state = State();
  const std::string first = R"({"type": "info", "event": "work", "start": ")" + at(start) + R"(", "end": ")" +
                            at(end) + R"(", "tag1": "t1", "tag2": ")" + std::string(64, 'x') +
                            R"(", "token": ")" + a->Token() + R"(", "data": "<d><v>1</v></d>"})";
  EXPECT_NE(state.find(first), std::string::npos) << state;
  EXPECT_NE(state.find(R"({"type": "error", "event": "late", "tag4": "t4", "token": ")"), std::string::npos)
      << state;
  EXPECT_EQ(state.find("lost"), std::string::npos) << state;
  // An error naming a db URL reaches the server's log without its password.
  a->Log("error", "cannot load db://c/xml?password=S3cretPw&sql=x", 0, 0, "", "", "db://c/xml?password=S3cretPw",
         "", nullptr);
  EXPECT_EQ(Request("default", R"(<job _select="echo"/>)"), "");
  const std::string masked = State();
  EXPECT_EQ(masked.find("S3cretPw"), std::string::npos) << masked;
  EXPECT_NE(masked.find(R"("event": "cannot load db://c/xml?password=***&sql=x")"), std::string::npos) << masked;
  EXPECT_NE(masked.find(R"("tag3": "db://c/xml?password=***")"), std::string::npos) << masked;

  // Logout ends the session on the server; nothing is awaited.
  const std::string token = a->Token();
  a->Logout();
  EXPECT_EQ(Request("default", R"(<job _select="echo"/>)"), "");
  EXPECT_NE(State().find(R"("logouts": [")" + token + "\"]"), std::string::npos);
  // Without an active connection nothing is sent, and nothing raises.
  TQnAffinity idle(qnNoOwner);
  idle.Logout();
  idle.Log("info", "x", 0, 0, "", "", "", "", nullptr);
}

// The program frees its connections right after the desktop closes: the
// logout must already be written then, not left in the send buffer for the
// socket thread that the destruction stops.
TEST_F(Login, TheLogoutIsWrittenBeforeTheConnectionGoes) {
  for (int round = 0; round < 5; ++round) {
    TQnAffinity* a = qnCreateAffinity("default", Entry("jan", "heslo"), true);
    ASSERT_NE(a, nullptr);
    const std::string token = a->Token();
    a->Logout();
    delete a;
    std::string state;
    EXPECT_TRUE(WaitUntil([&] {
      state = State();
      const std::size_t from = state.find(R"("logouts": [)");
      if (from == std::string::npos) return false;
      return state.substr(from, state.find(']', from) - from).find(token) != std::string::npos;
    })) << "round " << round << ": " << state;
  }
}

TEST_F(Login, ALostSessionLogsInAgainAndTheRequestSucceeds) {
  TQnAffinity* a = qnCreateAffinity("default", Entry("jan", "heslo"), true);
  ASSERT_NE(a, nullptr);
  const std::string first = a->Token();
  std::string reply;
  EXPECT_EQ(Request("default", R"(<job _select="need-login"><x>1</x></job>)", &reply), "");
  EXPECT_NE(reply.find("<had-token>yes</had-token>"), std::string::npos) << reply;
  // The server forgets its sessions: the next request meets the missing
  // login, logs in again with the stored credentials and is repeated.
  EXPECT_EQ(Request("default", R"(<job _select="drop-sessions"/>)"), "");
  EXPECT_EQ(Request("default", R"(<job _select="need-login"><x>2</x></job>)", &reply), "");
  EXPECT_NE(reply.find("<x>2</x>"), std::string::npos) << reply;
  EXPECT_TRUE(a->Authenticated());
  EXPECT_NE(a->Token(), first);
  EXPECT_TRUE(FShown.empty());
  const std::string state = State();
  // The second greeting names the job that needed it; the re-login is logged.
  EXPECT_NE(state.find(R"("auto": "need-login")"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("event": "client autorelogin")"), std::string::npos) << state;
}

}  // namespace
}  // namespace qn
