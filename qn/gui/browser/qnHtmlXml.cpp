// The XML of a page's node tree and the clipboard's HTML; see qnHtmlXml.h.
//
// The tree is walked from a flat list with a stack of the open elements, so
// that a deep page cannot exhaust the call stack.
#include "qn/gui/browser/qnHtmlXml.h"

#include <QByteArray>
#include <QChar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <libxml/parser.h>  // before valid.h, which needs its types
#include <libxml/valid.h>
#include <set>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

namespace {

// The page's text in the code page the XML declares. The five bytes that
// code page leaves undefined (a page's C1 control characters come out as
// them) would make the written XML unreadable: they become "?".
std::string PageXmlCp(const QString& S) {
  std::string R = qnUtf16ToCp1250(std::u16string_view(reinterpret_cast<const char16_t*>(S.utf16()), S.size()));
  for (char& C : R) {
    const auto U = static_cast<unsigned char>(C);
    if (U == 0x81 || U == 0x83 || U == 0x88 || U == 0x90 || U == 0x98) C = '?';
  }
  return R;
}

// Which bytes may start a name and which may stand in one. ASCII as XML
// has it, without ":" (a name with a prefix no namespace declares, Word's
// "o:p", or with two colons does not parse as XML with namespaces). Above
// ASCII the byte's character decides: a letter starts a name, a letter, a
// decimal digit or a combining mark goes on one, and only where the XML
// parser takes the character there too ("µ" is a letter it refuses, and
// "¦", "€" or "™" are no letters at all).
struct TPageXmlNameBytes {
  bool Start[256] = {};
  bool Rest[256] = {};
};

const TPageXmlNameBytes& PageXmlNameBytes() {
  static const TPageXmlNameBytes Table = [] {
    TPageXmlNameBytes T;
    for (int C = 0; C < 256; ++C) {
      if (C < 0x80) {
        T.Start[C] = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_';
        T.Rest[C] = T.Start[C] || (C >= '0' && C <= '9') || C == '-' || C == '.';
        continue;
      }
      const QChar Ch(qnCp1250ToChar16(static_cast<unsigned char>(C)));
      const std::string Utf8 = QString(Ch).toStdString();
      const std::string After = "a" + Utf8;
      const bool Letter = Ch.isLetter();
      const bool Goes = Letter || Ch.isMark() || Ch.category() == QChar::Number_DecimalDigit;
      T.Start[C] = Letter && xmlValidateNameValue(reinterpret_cast<const xmlChar*>(Utf8.c_str())) != 0;
      T.Rest[C] = Goes && xmlValidateNameValue(reinterpret_cast<const xmlChar*>(After.c_str())) != 0;
    }
    return T;
  }();
  return Table;
}

bool PageXmlNameStart(unsigned char C) { return PageXmlNameBytes().Start[C]; }

bool PageXmlNameChar(unsigned char C) { return PageXmlNameBytes().Rest[C]; }

bool PageXmlIsName(std::string_view S) {
  if (S.empty() || !PageXmlNameStart(static_cast<unsigned char>(S[0]))) return false;
  for (char C : S)
    if (!PageXmlNameChar(static_cast<unsigned char>(C))) return false;
  return true;
}

// An element name XML can carry: characters no name takes become "_".
std::string PageXmlElementName(std::string S) {
  for (size_t i = 0; i < S.size(); ++i) {
    const auto C = static_cast<unsigned char>(S[i]);
    if (i == 0 ? !PageXmlNameStart(C) : !PageXmlNameChar(C)) S[i] = '_';
  }
  return S;
}

// Comment text that cannot end the comment early: "--" is split, and a
// trailing "-" gets a blank after it.
std::string PageXmlCommentText(std::string_view S) {
  std::string R;
  R.reserve(S.size());
  for (char C : S) {
    const auto U = static_cast<unsigned char>(C);
    if (U < 0x20 && C != '\t' && C != '\r' && C != '\n') continue;
    if (C == '-' && !R.empty() && R.back() == '-') R += ' ';
    R += C;
  }
  if (!R.empty() && R.back() == '-') R += ' ';
  return R;
}

std::string PageXmlIndent(int Level) { return std::string(static_cast<size_t>(Level) * 2, ' '); }

struct TPageXmlOpen {
  std::string Name;  // empty: nothing to close (the document, a skipped node)
  int Left;          // children not yet written
  int Level;         // the children's level
  bool Skip;         // the subtree writes nothing
};

}  // namespace

std::string qnHtmlXmlEscape(std::string_view S) {
  std::string R;
  R.reserve(S.size() + S.size() / 8);
  for (char C : S) {
    switch (C) {
      case '&': R += "&amp;"; break;
      case '<': R += "&lt;"; break;
      case '>': R += "&gt;"; break;
      case '"': R += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(C) < 0x20 && C != '\t' && C != '\r' && C != '\n') break;
        R += C;
    }
  }
  return R;
}

bool qnPageNodesToXml(std::string_view Json, std::string& Xml) {
  Xml.clear();
  QJsonParseError Error;
  const QJsonDocument D = QJsonDocument::fromJson(QByteArray(Json.data(), static_cast<qsizetype>(Json.size())), &Error);
  if (Error.error != QJsonParseError::NoError || !D.isObject()) return false;
  const QJsonArray Nodes = D.object().value("n").toArray();
  if (Nodes.isEmpty() || Nodes.size() > kQnPageXmlMaxNodes) return false;
  std::string Out;
  std::vector<TPageXmlOpen> Open;
  // XML takes one root element and no text beside it: the elements open
  // now, and the roots written.
  int OpenElements = 0;
  int Roots = 0;
  // Whether the entries still to come are all owed to open elements.
  auto Closes = [&] {
    while (!Open.empty() && Open.back().Left == 0) {
      const TPageXmlOpen O = Open.back();
      Open.pop_back();
      if (!O.Name.empty()) {
        Out += PageXmlIndent(O.Level - 1) + "</" + O.Name + ">\r\n";
        --OpenElements;
      }
    }
  };
  const qsizetype N = Nodes.size();
  for (qsizetype i = 0; i < N; ++i) {
    // A second root, or more entries than the tree announced.
    if (i > 0 && Open.empty()) return false;
    const QJsonArray E = Nodes[i].toArray();
    if (E.size() != 4 || !E[0].isString() || !E[2].isArray() || !E[3].isDouble()) return false;
    const double Count = E[3].toDouble();
    if (!(Count >= 0 && Count <= static_cast<double>(N - 1 - i))) return false;
    const int Children = static_cast<int>(Count);
    bool Skip = false;
    int Level = 0;
    if (!Open.empty()) {
      --Open.back().Left;
      Skip = Open.back().Skip;
      Level = Open.back().Level;
    }
    const std::string Name = PageXmlCp(E[0].toString());
    const std::string Value = E[1].isString() ? PageXmlCp(E[1].toString()) : std::string();
    std::string Close;
    int ChildLevel = Level + 1;
    const bool Top = OpenElements == 0;
    // A document inside the tree, or text outside the root element, has no
    // place in XML.
    if (Skip || Name.empty() || (Name == "#document" && i > 0) || (Name == "#text" && Top)) {
      Skip = true;
    } else if (Name == "#document") {
      Out += "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n";
      ChildLevel = Level;
    } else if (Name == "#text") {
      Out += PageXmlIndent(Level) + qnTrim(qnHtmlXmlEscape(Value)) + "\r\n";
    } else if (Name == "#comment") {
      Out += "<!--" + PageXmlCommentText(Value) + "-->\r\n";
    } else if (Name[0] == '#') {
      std::string Shown;
      for (char C : qnHtmlXmlEscape(Name.substr(1)))
        if (C != '/') Shown += C;
      if (Shown.empty()) Shown = "BLANK";
      Out += "<!-- #" + PageXmlCommentText(Shown) + ": " + PageXmlCommentText(Value) + " -->";
    } else {
      if (Top && Roots++ > 0) return false;
      const std::string Tag = PageXmlElementName(Name);
      std::string Attrs;
      const QJsonArray A = E[2].toArray();
      if (A.size() % 2 != 0) return false;
      // XML takes each attribute name once: the first stands.
      std::set<std::string> AttrNames;
      for (qsizetype k = 0; k + 1 < A.size(); k += 2) {
        if (!A[k].isString() || !A[k + 1].isString()) return false;
        const std::string AttrName = PageXmlCp(A[k].toString());
        if (!PageXmlIsName(AttrName) || !AttrNames.insert(AttrName).second) continue;
        Attrs += " " + AttrName + "=\"" + qnTrim(qnHtmlXmlEscape(PageXmlCp(A[k + 1].toString()))) + "\"";
      }
      if (Children > 0) {
        Out += PageXmlIndent(Level) + "<" + Tag + Attrs + ">\r\n";
        Close = Tag;
      } else {
        Out += PageXmlIndent(Level) + "<" + Tag + Attrs + "/>\r\n";
      }
    }
    if (Children > 0) {
      Open.push_back({Close, Children, ChildLevel, Skip});
      if (!Close.empty()) ++OpenElements;
    }
    Closes();
  }
  if (!Open.empty() || Roots == 0) return false;
  Xml = std::move(Out);
  return true;
}

std::string qnClipboardHtmlText(std::string_view Bytes) {
  if (Bytes.size() > kQnClipboardHtmlMax) return {};
  std::string Text;
  if (Bytes.size() >= 2 && static_cast<unsigned char>(Bytes[0]) == 0xFF && static_cast<unsigned char>(Bytes[1]) == 0xFE) {
    std::u16string W;
    W.reserve(Bytes.size() / 2);
    for (size_t i = 2; i + 1 < Bytes.size(); i += 2)
      W += static_cast<char16_t>(static_cast<unsigned char>(Bytes[i]) | (static_cast<unsigned char>(Bytes[i + 1]) << 8));
    Text = qnUtf16ToCp1250(W);
  } else {
    Text = PageXmlCp(QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
  }
  const size_t At = Text.find("<HTML");
  if (At != std::string::npos) Text.erase(0, At);
  return Text;
}

}  // namespace qn
