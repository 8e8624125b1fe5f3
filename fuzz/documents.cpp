// Document text from outside. The first piece of the input (pieces are cut
// at zero bytes) is the document, loaded every way: as a narrow text, as a
// wide text and from a file; joined to the second by a NUL, it must not
// load. Each document that loads is written in every
// form; the written text must load again and write the same. Then the
// cursor walks the elements, and every further piece of the input serves as
// a value path, an XPath expression and a path to write at.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocuments.h"

namespace {

using qn::TQnDocument;
using qn::fuzz::qnFuzzCheck;
using qn::fuzz::qnFuzzTry;

// The text of the document must read back to the same text.
void CheckRoundTrip(TQnDocument& Doc) {
  const std::string written = Doc.XmlString();
  TQnDocument again(qn::qnNoOwner);
  again.SetXmlString(written);
  qnFuzzCheck(again.XmlString() == written, "written text reads back", again.XmlString(), written);
  const std::u16string wide = Doc.Xml();
  again.SetXml(wide);
  qnFuzzCheck(again.XmlString() == written, "written wide text reads back", again.XmlString(), written);
}

void WriteEveryForm(TQnDocument& Doc) {
  Doc.XmlString();
  Doc.Xml();
  Doc.XmlIndentString();
  Doc.DocAccessRoot();
  try {
    Doc.XXmlString();
    Doc.XXml();
    Doc.XXmlContentString();
    Doc.XXmlContent();
  } catch (...) {
    Doc.DocRelease();
    throw;
  }
  Doc.DocRelease();
}

// Walks the elements the cursor level holds; every read is one of the
// cursor's answers about the element it stands on.
void WalkLevel(TQnDocument& Doc) {
  int steps = 0;
  for (bool more = Doc.First(); more && steps < 200; more = Doc.Next(), ++steps) {
    const std::string npath = Doc.XNPath();
    Doc.XNamePath();
    Doc.XValue();
    Doc.XText();
    Doc.XComment();
    Doc.XTerminal();
    const qn::TQnBookmark mark = Doc.XBookmark();
    if (mark) qnFuzzCheck(Doc.NPathToBookmark(npath) == mark, "an element's NPath leads back to it", npath);
  }
}

// A cursor operation that raises leaves its level pushed: release it too.
template <class F>
void AtPath(TQnDocument& Doc, F&& Access) {
  try {
    Access();
  } catch (const qn::Exception&) {
    Doc.DocRelease();
    return;
  }
  qnFuzzTry<qn::Exception>([&] { WalkLevel(Doc); });
  Doc.DocRelease();
}

void Exercise(TQnDocument& Doc, const qn::fuzz::TQnFuzzInput& Input) {
  WriteEveryForm(Doc);
  CheckRoundTrip(Doc);
  AtPath(Doc, [&] { Doc.DocAccessRoot(); });
  for (std::size_t i = 1; i < 6; ++i) {
    const std::string path = Input.Part(i);
    if (path.empty()) break;
    qnFuzzTry<qn::Exception>([&] { Doc.Values(path); });
    qnFuzzTry<qn::Exception>([&] { Doc.ValueI(path, 0); });
    qnFuzzTry<qn::Exception>([&] { Doc.ValueF(path, 0); });
    qnFuzzTry<qn::Exception>([&] { Doc.ValueD(path, 0); });
    qnFuzzTry<qn::Exception>([&] { Doc.ValueB(path, false); });
    qnFuzzTry<qn::Exception>([&] { Doc.Attrs(path, "a"); });
    qnFuzzTry<qn::Exception>([&] { Doc.Count(path); });
    qnFuzzTry<qn::Exception>([&] { Doc.IsSpecified(path); });
    qnFuzzTry<qn::Exception>([&] { Doc.XString(path); });
    qnFuzzTry<qn::Exception>([&] { Doc.XBoolean(path); });
    qnFuzzTry<qn::Exception>([&] { Doc.XDouble(path); });
    AtPath(Doc, [&] { Doc.DocAccessPath(path); });
    AtPath(Doc, [&] { Doc.DocAccessPathSorted(path, "."); });
    qnFuzzTry<qn::Exception>([&] { Doc.SetValues(path, "v"); });
    CheckRoundTrip(Doc);
  }
  qnFuzzCheck(Doc.StackLevel() == 0, "every cursor level is released");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  const std::string text = input.Part(0);
  TQnDocument doc(qn::qnNoOwner);
  qnFuzzTry<qn::Exception>([&] {
    doc.SetXmlString(text);
    Exercise(doc, input);
  });
  qnFuzzTry<qn::Exception>([&] {
    doc.SetXml(qn::qnCp1250ToUtf16(text));
    Exercise(doc, input);
  });
  // A NUL ends no text: whatever stands before it, one with a NUL does not
  // load (every piece is free of NULs, so no text of UTF-16 has just one).
  const std::string withNul = text + '\0' + input.Part(1);
  bool loaded = false;
  qnFuzzTry<qn::Exception>([&] {
    TQnDocument nul(qn::qnNoOwner);
    nul.SetXmlString(withNul);
    loaded = true;
  });
  qnFuzzCheck(!loaded, "a text with a NUL loads", withNul);
  const std::string file = (qn::fuzz::qnFuzzFolder() / "document.xml").string();
  qn::qnWriteFile(file, text);
  qnFuzzTry<qn::Exception>([&] {
    doc.LoadFromFile(file);
    Exercise(doc, input);
    doc.SaveToFile(file);
    const std::string saved = doc.XmlString();
    doc.LoadFromFile(file);
    qnFuzzCheck(doc.XmlString() == saved, "a saved document loads back", doc.XmlString(), saved);
  });
  return 0;
}
