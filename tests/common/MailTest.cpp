// Mail through a recording SMTP peer in python3 (aiosmtpd) on 127.0.0.1:
// the bytes of the body and subject, the envelope, header safety and errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Mail.h"
#include "qn/common/qnSimpleSmtp.h"
#include "tests/common/TestProcesses.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// One SMTP peer per test; Message(n) is what it received as the n-th mail.
class SmtpPeer {
 public:
  // Reject is a recipient address the peer refuses; empty by default. The directory is created
  // inside the peer's argument list, so it exists before the process starts.
  explicit SmtpPeer(const std::string& Reject = {})
      : FDir(qnTestRoot() / "mail"),
        FPeer({"/usr/bin/python3", std::string(QN_FIXTURES) + "/mail/smtp_peer.py",
               (std::filesystem::create_directories(FDir), FDir.string()), Reject}) {
    // The peer prints its port as its first line, so no fixed port has to be free on the machine.
    FHost = "127.0.0.1:" + FPeer.ReadLine();
  }
  const std::string& Host() const { return FHost; }
  // Mails are numbered from 1, and the envelope of the same mail lies beside it under the same
  // number.
  std::string Message(int N) const { return qnTestReadFile(FDir / (std::to_string(N) + ".eml")); }
  // MAIL FROM, then the RCPT TO addresses.
  std::vector<std::string> Envelope(int N) const {
    std::vector<std::string> r;
    std::ifstream f(FDir / (std::to_string(N) + ".env"));
    for (std::string line; std::getline(f, line);) r.push_back(line);
    return r;
  }

 private:
  // FDir must stay before FPeer: members are initialised in the order of declaration, and the
  // peer's arguments use the directory.
  std::filesystem::path FDir;
  TQnTestPeer FPeer;
  std::string FHost;
};

// The + 2 keeps the line break of the last header line, so that every header line ends with one
// and HeaderValue finds the end of the last value too.
std::string Header(const std::string& Mail) { return Mail.substr(0, Mail.find("\r\n\r\n") + 2); }
std::string Body(const std::string& Mail) { return Mail.substr(Mail.find("\r\n\r\n") + 4); }
// The value of header Name (first line), or "(none)".
std::string HeaderValue(const std::string& Mail, const std::string& Name) {
  // The leading line break makes the first header line match the same pattern as the others, and
  // keeps a name from matching in the middle of a line.
  const std::string h = "\r\n" + Header(Mail);
  const size_t p = h.find("\r\n" + Name + ": ");
  if (p == std::string::npos) return "(none)";
  // The 4 covers the line break before the name and the colon and space after it; for "To" the
  // value starts 6 characters after p.
  const size_t b = p + Name.size() + 4;
  return h.substr(b, h.find("\r\n", b) - b);
}

const char* const CzechSlovakLetters =
    "ÁáÄäČčĎďÉéĚěÍíĹĺĽľŇňÓóÔôÖöŘřŔŕŠšŤťÚúŮůÜüÝýŽž";

TEST(Mail, BodyArrivesAsIso88592) {
  SmtpPeer peer;
  ASSERT_FALSE(peer.Host().empty());
  // Each of the 44 letters takes two bytes in UTF-8 and one in code page 1250, so the size
  // confirms that the conversion produced single bytes.
  ASSERT_EQ(qnUtf8ToCp1250(CzechSlovakLetters).size(), 44u);
  const std::string body =
      qnUtf8ToCp1250(std::string("Dobrý den,\r\n") + CzechSlovakLetters + " Â\r\nkonec");
  SendSimpleMail(peer.Host(), "Test", "jan@example.cz", "robot@example.cz", "", body);

  // iconv converts the same text independently.
  const std::string expected =
      qnTestRun({"iconv", "-f", "CP1250", "-t", "ISO-8859-2"}, body + "\r\n").Output;
  const std::string mail = peer.Message(1);
  // The body was sent without a final line break, and the mail ends with one; that is why a line
  // break is added to the text given to iconv.
  EXPECT_EQ(Body(mail), expected);
  // š ž as ISO-8859-2 codes; Ä ä Â as in code page 1250.
  EXPECT_NE(Body(mail).find("\xA9\xB9"), std::string::npos);
  // In code page 1250 these two letters are 8E and 9E, so finding AE and BE shows that the bytes
  // were converted and not just passed on.
  EXPECT_NE(Body(mail).find("\xAE\xBE"), std::string::npos);
  EXPECT_NE(Body(mail).find("\xC4\xE4"), std::string::npos);
  EXPECT_NE(Body(mail).find(" \xC2\r\n"), std::string::npos);
  // The empty content type in the call stands for text/plain, and the charset is added to it.
  EXPECT_EQ(HeaderValue(mail, "Content-Type"), "text/plain; charset=ISO-8859-2");
  EXPECT_EQ(HeaderValue(mail, "Content-Transfer-Encoding"), "8bit");
}

TEST(Mail, BodyConversionTable) {
  struct {
    const char* In;  // UTF-8, converted to code page 1250 for the call
    const char* Out;  // bytes expected
  } cases[] = {
      {"Š š Ť ť Ž ž Ľ ľ", "\xA9 \xB9 \xAB \xBB \xAE \xBE \xA5 \xB5"},
      {"Č ř ů", "\xC8 \xF8 \xF9"},
      // Polish and Hungarian letters that differ in ISO-8859-2 are not moved.
      {"Ś ź Ą", "\x8C \x9F \xA5"},
      {"plain", "plain"},
  };
  // Each input byte may be converted only once. The letter ž goes from 9E to BE, while BE is the
  // input code of ľ and goes to B5; replacing letters one after another over the whole text could
  // turn ž into the code for ľ.
  for (auto& c : cases) EXPECT_EQ(Cp1250ToIso88592(qnUtf8ToCp1250(c.In)), c.Out) << c.In;
}

TEST(Mail, SubjectLosesItsDiacriticsButKeepsRWithAcute) {
  struct {
    const char* In;   // UTF-8, converted to code page 1250 for the call
    const char* Out;  // code page 1250 expected
  } cases[] = {
      {"ŠŤŽšťžĽľÁČÉĚÍĎŇÓŘÚÝĹ", "STZstzLlACEEIDNORUYL"},
      {"áčéěíďňóřúůýĺ", "aceeidnoruuyl"},
      {"Ŕŕ", "\xC0\xE0"},
      // Letters of other languages pass unchanged.
      {"äöüôŮ", "\xE4\xF6\xFC\xF4\xD9"},
      {"Plain 123", "Plain 123"},
  };
  // Each letter is replaced by exactly one, so the length stays the same.
  for (auto& c : cases) EXPECT_EQ(StripDiacritics(qnUtf8ToCp1250(c.In)), c.Out) << c.In;

  SmtpPeer peer;
  SendSimpleMail(peer.Host(), qnUtf8ToCp1250("Přehled ř a ŕ"), "a@example.cz", "b@example.cz", "",
                 "b");
  // The whole path is checked here: ř loses its mark, while ŕ travels as the raw byte E0 in the
  // header.
  EXPECT_EQ(HeaderValue(peer.Message(1), "Subject"), "Prehled r a \xE0");
}

TEST(Mail, LinesAndContentType) {
  SmtpPeer peer;
  SendSimpleMail(peer.Host(), "x", "a@example.cz", "b@example.cz", "text/html",
                 "one\ntwo\r\nthree\rfour\r\n.dot\r\n");
  const std::string mail = peer.Message(1);
  // A lone line feed, a lone carriage return and a pair each become one pair, and the final break
  // is not doubled. The line ".dot" keeps its single dot, although a leading dot has a special
  // meaning in SMTP data.
  EXPECT_EQ(Body(mail), "one\r\ntwo\r\nthree\r\nfour\r\n.dot\r\n");
  EXPECT_EQ(HeaderValue(mail, "Content-Type"), "text/html; charset=ISO-8859-2");
  // The date depends on the clock, so only its presence is checked.
  EXPECT_NE(HeaderValue(mail, "Date"), "(none)");
}

TEST(Mail, EnvelopeTakesTheAddressesOutOfTheHeaderForms) {
  SmtpPeer peer;
  SendSimpleMail(peer.Host(), "x", qnUtf8ToCp1250("Jan Novák <jan@example.cz>, petr@example.cz, \"Doe, J\" <jd@example.cz>"),
                 "Robot <robot@example.cz>", "", "b");
  const auto env = peer.Envelope(1);
  // One sender and three recipients. The comma inside the quoted name must not separate addresses;
  // a plain split at commas would cut "Doe, J" in two.
  ASSERT_EQ(env.size(), 4u);
  EXPECT_EQ(env[0], "robot@example.cz");
  EXPECT_EQ(env[1], "jan@example.cz");
  EXPECT_EQ(env[2], "petr@example.cz");
  EXPECT_EQ(env[3], "jd@example.cz");
  const std::string mail = peer.Message(1);
  // Only the envelope is reduced to bare addresses; the headers keep the names and quotes as the
  // caller wrote them.
  EXPECT_EQ(HeaderValue(mail, "From"), "Robot <robot@example.cz>");
  EXPECT_EQ(HeaderValue(mail, "To"),
            qnUtf8ToCp1250("Jan Novák <jan@example.cz>, petr@example.cz, \"Doe, J\" <jd@example.cz>"));
}

TEST(Mail, LineBreaksCannotInjectHeaders) {
  SmtpPeer peer;
  SendSimpleMail(peer.Host(), "Hi\r\nBcc: evil@example.org",
                 "Ann\r\nBcc: evil2@example.org <a@example.cz>", "Bob\nX-Evil: 1 <b@example.cz>",
                 "text/plain\r\nX-Evil: 2", "body");
  const std::string mail = peer.Message(1);
  // The search looks for the names at the start of a line only, because the text "Bcc:" itself
  // legitimately remains inside the subject.
  const std::string header = "\r\n" + Header(mail);
  EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos) << mail;
  EXPECT_EQ(header.find("\r\nX-Evil:"), std::string::npos) << mail;
  // The carriage return and the line feed each become a space, hence the two spaces after "Hi".
  EXPECT_EQ(HeaderValue(mail, "Subject"), "Hi  Bcc: evil@example.org");
  // The address written into the recipient's display name must stay a part of the name and not
  // become a recipient.
  for (const auto& a : peer.Envelope(1)) EXPECT_EQ(a.find("evil"), std::string::npos) << a;
}

TEST(Mail, FailuresRaise) {
  {
    SmtpPeer peer("nobody@example.cz");
    try {
      SendSimpleMail(peer.Host(), "x", "nobody@example.cz", "b@example.cz", "", "b");
      ADD_FAILURE() << "rejected recipient accepted";
    } catch (const ESmtpError& e) {
      // The server's reply code must survive into the message, so that a caller can see why the
      // mail was refused.
      EXPECT_NE(e.Message().find("550"), std::string::npos) << e.Message();
    }
  }
  // Nothing listens on the port the peer had once it has gone.
  std::string host;
  {
    SmtpPeer peer;
    host = peer.Host();
  }
  EXPECT_THROW(SendSimpleMail(host, "x", "a@example.cz", "b@example.cz", "", "b"), ESmtpError);
  // A malformed host raises the same exception type as a failed connection, so callers need only
  // one handler.
  EXPECT_THROW(SendSimpleMail("a@b/c", "x", "a@example.cz", "b@example.cz", "", "b"), ESmtpError);
}

TEST(Mail, SendMailParametersServeInTheirOldRoles) {
  // The order of arguments differs from SendSimpleMail, which takes recipients before the sender
  // and the body last. All of them are strings, so the compiler would not notice a mix-up; the
  // distinct values below do.
  SmtpPeer peer;
  // Host, subject, body, sender, recipients, content type.
  EXPECT_TRUE(qnSendMail(peer.Host(), "Subj", "Text", "from@example.cz", "to@example.cz",
                         "text/html"));
  const std::string mail = peer.Message(1);
  EXPECT_EQ(HeaderValue(mail, "Subject"), "Subj");
  EXPECT_EQ(HeaderValue(mail, "From"), "from@example.cz");
  EXPECT_EQ(HeaderValue(mail, "To"), "to@example.cz");
  EXPECT_EQ(HeaderValue(mail, "Content-Type"), "text/html; charset=ISO-8859-2");
  EXPECT_EQ(Body(mail), "Text\r\n");
}

using TArgs = std::vector<std::string>;

TEST(Mail, MailClientGetsTheMessageThroughXdgEmail) {
  TQnStandIns tools(qnTestRoot() / "tmp" / "bin");
  tools.Add("xdg-email");
  // The text arguments come in code page 1250, but xdg-email must receive them as UTF-8, announced
  // by --utf8. The sender, the content type and the shown file name do not appear in its
  // arguments.
  EXPECT_TRUE(qnMail(qnUtf8ToCp1250("Zpráva"), qnUtf8ToCp1250("Dobrý den,\nřádek"), "text/plain",
                     "from@example.cz", "jan@example.cz", qnUtf8ToCp1250("/data/výkaz.pdf"),
                     "shown.pdf"));
  EXPECT_EQ(tools.Args("xdg-email"),
            (TArgs{"--utf8", "--subject", "Zpráva", "--body", "Dobrý den,", "řádek", "--attach",
                   "/data/výkaz.pdf", "jan@example.cz"}));
  // Without recipient and attachment the compose window opens empty of them.
  EXPECT_TRUE(qnMail("S", "T", "", "", "", "", ""));
  EXPECT_EQ(tools.Args("xdg-email"), (TArgs{"--utf8", "--subject", "S", "--body", "T"}));
}

TEST(Mail, MailClientFailuresRaise) {
  struct {
    int ExitCode;
    const char* Message;
  } cases[] = {
      {1, "Error sending mail (FAILURE)"},
      {2, "Error sending mail (ATTACHMENT_NOT_FOUND)"},
      {3, "Error sending mail (NOT_SUPPORTED)"},
      {4, "Error sending mail (FAILURE)"},
      {5, "Error sending mail (ATTACHMENT_OPEN_FAILURE)"},
  };
  TQnStandIns tools(qnTestRoot() / "tmp" / "bin");
  for (auto& c : cases) {
    tools.Add("xdg-email", c.ExitCode);
    try {
      qnMail("S", "T", "", "", "a@example.cz", "", "");
      ADD_FAILURE() << "no error for " << c.ExitCode;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.ExitCode;
    }
  }
  // No xdg-email at all.
  const std::string path = getenv("PATH");
  // With a search path that holds no programs, starting xdg-email fails, and this must raise the
  // same error as its exit code 3.
  setenv("PATH", (qnTestRoot() / "tmp" / "empty").c_str(), 1);
  try {
    qnMail("S", "T", "", "", "", "", "");
    ADD_FAILURE() << "no error without xdg-email";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error sending mail (NOT_SUPPORTED)");
  }
  // The environment belongs to the whole process, so later tests that start programs by name need
  // the old path back.
  setenv("PATH", path.c_str(), 1);
}

TEST(Mail, MailErrorNames) {
  struct {
    int Code;
    std::string Name;
  } cases[] = {
      {2, "FAILURE"},        {3, "LOGON_FAILURE"},       {6, "ACCESS_DENIED"},
      {8, "TOO_MANY_SESSIONS"}, {15, "BAD_RECIPTYPE"},   {26, "NOT_SUPPORTED"},
      {7, "#7 (" + qnSysErrorMessage(7) + ")"},
      {27, "#27 (" + qnSysErrorMessage(27) + ")"},
      {-5, "#-5 (" + qnSysErrorMessage(-5) + ")"},
  };
  // Codes without a name of their own, negative ones included, fall back to the number and the
  // system's text for it.
  for (auto& c : cases) EXPECT_EQ(qnMailErrorName(c.Code), c.Name) << c.Code;
  // The expected names above are built with the same system message function; this checks the
  // fixed part of the fallback on its own.
  EXPECT_NE(qnMailErrorName(7).find("#7 ("), std::string::npos);
}

TEST(Mail, CallsGoToTheTelHandler) {
  TQnStandIns tools(qnTestRoot() / "tmp" / "bin");
  tools.Add("xdg-open");
  EXPECT_TRUE(qnMakeCall("+420 123 456 789"));
  // Spaces are percent-encoded, while the plus sign stays, and so do the star, hash, semicolon and
  // equals sign in the next call.
  EXPECT_EQ(tools.Args("xdg-open"), TArgs{"tel:+420%20123%20456%20789"});
  EXPECT_TRUE(qnMakeCall("*123#;ext=5"));
  EXPECT_EQ(tools.Args("xdg-open"), TArgs{"tel:*123#;ext=5"});
  tools.Add("xdg-open", 4);
  // Unlike qnMail, a failing handler is reported by the return value and not by an exception; the
  // same holds below when xdg-open cannot be found.
  EXPECT_FALSE(qnMakeCall("112"));
  const std::string path = getenv("PATH");
  setenv("PATH", (qnTestRoot() / "tmp" / "empty").c_str(), 1);
  EXPECT_FALSE(qnMakeCall("112"));
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace qn
