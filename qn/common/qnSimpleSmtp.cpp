// See qnSimpleSmtp.h.
//
// The message is built here, header and body, and handed to libcurl, which
// speaks the protocol (EHLO, MAIL FROM, RCPT TO, DATA with dot-stuffing). The
// envelope addresses are the bare addresses taken out of the header forms.
#include "qn/common/qnSimpleSmtp.h"

#include <time.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qn/common/qnCommon_Mail.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCurl.h"

namespace qn {
namespace {

// A CR or LF in a header text would end the header line: blanks instead.
std::string HeaderText(const std::string& S) {
  std::string r = S;
  for (char& c : r)
    if (c == '\r' || c == '\n') c = ' ';
  return r;
}

// The address of one mailbox: the text between angle brackets, or the whole
// text trimmed.
std::string BareAddress(const std::string& Mailbox) {
  const size_t open = Mailbox.rfind('<');
  if (open != std::string::npos) {
    const size_t close = Mailbox.find('>', open);
    return qnTrim(Mailbox.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                    : close - open - 1));
  }
  return qnTrim(Mailbox);
}

// The mailboxes of an address list, cut at commas outside quotes and angle
// brackets; empty items are dropped.
std::vector<std::string> Mailboxes(const std::string& List) {
  std::vector<std::string> r;
  std::string item;
  bool quoted = false, angled = false;
  auto flush = [&] {
    const std::string a = BareAddress(item);
    if (!a.empty()) r.push_back(a);
    item.clear();
  };
  for (char c : List) {
    if (c == '"' && !angled) quoted = !quoted;
    if (c == '<' && !quoted) angled = true;
    if (c == '>' && !quoted) angled = false;
    if (c == ',' && !quoted && !angled) {
      flush();
      continue;
    }
    item += c;
  }
  flush();
  return r;
}

void AppendNumber(std::string& S, long V, int Width) {
  std::string d = std::to_string(V);
  if (static_cast<int>(d.size()) < Width) d.insert(0, Width - d.size(), '0');
  S += d;
}

// The local time as a mail date: "Tue, 15 Nov 1994 08:12:31 +0100".
std::string MailDate() {
  static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  std::string s = std::string(Days[t.tm_wday]) + ", ";
  AppendNumber(s, t.tm_mday, 1);
  s += std::string(" ") + Months[t.tm_mon] + " ";
  AppendNumber(s, t.tm_year + 1900L, 4);
  s += ' ';
  AppendNumber(s, t.tm_hour, 2);
  s += ':';
  AppendNumber(s, t.tm_min, 2);
  s += ':';
  AppendNumber(s, t.tm_sec, 2);
  const long minutes = t.tm_gmtoff / 60;
  const long offset = minutes < 0 ? -minutes : minutes;
  s += minutes < 0 ? " -" : " +";
  AppendNumber(s, offset / 60 * 100 + offset % 60, 4);
  return s;
}

// Body lines (CR LF, LF or CR end one) joined by CR LF, the last one too.
std::string BodyLines(const std::string& S) {
  std::string r;
  size_t i = 0;
  while (i < S.size()) {
    const size_t e = S.find_first_of("\r\n", i);
    r.append(S, i, e == std::string::npos ? std::string::npos : e - i);
    r += "\r\n";
    if (e == std::string::npos) break;
    i = e + (S[e] == '\r' && e + 1 < S.size() && S[e + 1] == '\n' ? 2 : 1);
  }
  return r;
}

struct TUpload {
  const std::string* Data;
  size_t Pos;
};

size_t ReadUpload(char* Buffer, size_t Size, size_t Count, void* User) {
  auto* u = static_cast<TUpload*>(User);
  const size_t n = std::min(Size * Count, u->Data->size() - u->Pos);
  std::memcpy(Buffer, u->Data->data() + u->Pos, n);
  u->Pos += n;
  return n;
}

struct TCurlDeleter {
  void operator()(CURL* C) const { qnCurl().easy_cleanup(C); }
};
struct TSlistDeleter {
  void operator()(curl_slist* L) const { qnCurl().slist_free_all(L); }
};

}  // namespace

std::string Cp1250ToIso88592(const std::string& S) {
  // Only these of the 44 letters have other codes in ISO-8859-2.
  std::string r = S;
  for (char& c : r) {
    switch (static_cast<unsigned char>(c)) {
      case 0x8A: c = '\xA9'; break;  // Š
      case 0x9A: c = '\xB9'; break;  // š
      case 0x8D: c = '\xAB'; break;  // Ť
      case 0x9D: c = '\xBB'; break;  // ť
      case 0x8E: c = '\xAE'; break;  // Ž
      case 0x9E: c = '\xBE'; break;  // ž
      case 0xBC: c = '\xA5'; break;  // Ľ
      case 0xBE: c = '\xB5'; break;  // ľ
      default: break;
    }
  }
  return r;
}

std::string StripDiacritics(const std::string& S) {
  // The subject keeps Ŕ and ŕ, which the plain-letter table would change.
  std::string r;
  r.reserve(S.size());
  for (char c : S) {
    if (c == '\xC0' || c == '\xE0') r += c;
    else r += qnUnCzech(std::string_view(&c, 1));
  }
  return r;
}

void SendSimpleMail(const std::string& Host, const std::string& Subject,
                    const std::string& Recipients, const std::string& From,
                    const std::string& ContentType, const std::string& Body) {
  const std::string host = qnTrim(Host);
  if (host.empty() || host.find_first_of("/@?#\\ \t\r\n") != std::string::npos)
    throw ESmtpError("Invalid SMTP host \"" + Host + "\"");
  const std::string to = HeaderText(Recipients);
  const std::string from = HeaderText(From);

  std::string message;
  message += "From: " + from + "\r\n";
  message += "Subject: " + HeaderText(StripDiacritics(Subject)) + "\r\n";
  message += "To: " + to + "\r\n";
  message += "Date: " + MailDate() + "\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: " + HeaderText(ContentType.empty() ? "text/plain" : ContentType) +
             "; charset=ISO-8859-2\r\n";
  message += "Content-Transfer-Encoding: 8bit\r\n";
  message += "\r\n";
  message += BodyLines(Cp1250ToIso88592(Body));

  const TQnCurlLib& cu = qnCurl();
  std::unique_ptr<CURL, TCurlDeleter> curl(cu.easy_init());
  if (!curl) throw ESmtpError("Cannot start the SMTP client");
  std::unique_ptr<curl_slist, TSlistDeleter> rcpts;
  for (const std::string& a : Mailboxes(to)) {
    curl_slist* l = cu.slist_append(rcpts.get(), ("<" + a + ">").c_str());
    if (!l) throw ESmtpError("Out of memory");
    rcpts.release();
    rcpts.reset(l);
  }
  if (!rcpts) throw ESmtpError("No recipients");

  // A bare host name gets the SMTP port; "host:port" keeps its own.
  const bool hasPort = host.find(':') != std::string::npos;
  const std::string url = "smtp://" + host + (hasPort ? "" : ":25");
  char error[CURL_ERROR_SIZE] = {};
  TUpload upload{&message, 0};
  CURL* c = curl.get();
  cu.easy_setopt(c, CURLOPT_URL, url.c_str());
  cu.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  cu.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  cu.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  cu.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops answering does not hold the caller for ever.
  cu.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  cu.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  // Built by appending: GCC 12 at -O3 takes "<" put before a temporary for
  // an overlapping copy and warns.
  std::string sender(1, '<');
  sender += BareAddress(from);
  sender += '>';
  cu.easy_setopt(c, CURLOPT_MAIL_FROM, sender.c_str());
  cu.easy_setopt(c, CURLOPT_MAIL_RCPT, rcpts.get());
  cu.easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
  cu.easy_setopt(c, CURLOPT_READDATA, &upload);
  cu.easy_setopt(c, CURLOPT_UPLOAD, 1L);
  const CURLcode rc = cu.easy_perform(c);
  if (rc != CURLE_OK) {
    long reply = 0;
    cu.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    std::string msg = error[0] ? error : cu.easy_strerror(rc);
    if (reply != 0 && msg.find(std::to_string(reply)) == std::string::npos)
      msg += " (" + std::to_string(reply) + ")";
    throw ESmtpError(msg);
  }
}

const TQnUnit qnSimpleSmtpUnit = {"qnSimpleSmtp", [] { SmtpSendHook = SendSimpleMail; },
                                  [] { SmtpSendHook = nullptr; }};

}  // namespace qn
