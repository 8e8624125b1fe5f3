// Helpers shared by the document tests: files in the test's folder, running
// the independent tools, and a listener that records what it hears.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "tests/support/qnTestSupport.h"

namespace qn::test {

// The node at a cursor path of D.
inline xmlNodePtr NodeAt(TQnDocument& D, const std::string& Path) {
  D.DocAccessPath(Path);
  xmlNodePtr n = D.CurrentNode();
  D.DocRelease();
  return n;
}

inline std::filesystem::path TempPath(const std::string& Name) { return qnTestRoot() / "tmp" / Name; }

// Code-page-1250 text from a UTF-8 literal.
inline std::string W(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

// The declaration a document in windows-1250 is written with.
inline const std::string kDecl = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n";

// The document serialised, without its declaration.
inline std::string Body(TQnDocument& D) {
  const std::string s = D.XmlString();
  return s.compare(0, kDecl.size(), kDecl) == 0 ? s.substr(kDecl.size()) : s;
}

inline void WriteFile(const std::filesystem::path& P, const std::string& Bytes) {
  std::ofstream f(P, std::ios::binary | std::ios::trunc);
  f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& P) {
  std::ifstream f(P, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs a shell command; returns its exit status and fills Output with what
// it printed on standard output.
inline int RunTool(const std::string& Command, std::string* Output = nullptr) {
  FILE* p = popen(Command.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (Output) *Output = out;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The message of the Exception that F raises; "(nothing raised)" when it
// raises none.
inline std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

inline std::string Fixture(const std::string& Name) {
  return ReadFile(std::filesystem::path(QN_FIXTURES) / "documents" / Name);
}

// Fills both document loader hooks with a loader over the files of a temp
// folder for the life of the object. "file:" is dropped; a container path
// ("x!inner") reads the file inner of the folder's "archive" subfolder,
// whatever the container; other paths are taken below the folder (absolute
// ones as they stand). A missing file raises. Loads counts every call.
class TTempLoader {
 public:
  explicit TTempLoader(const std::string& Folder);
  ~TTempLoader();
  TTempLoader(const TTempLoader&) = delete;
  TTempLoader& operator=(const TTempLoader&) = delete;
  std::filesystem::path Root;
  // Writes a file below the folder, making its parent folders.
  void Put(const std::string& RelPath, const std::string& Bytes) const;
  std::filesystem::path FileOf(const std::string& URL) const;
  int Loads = 0;
  std::vector<std::string> Urls;
  static TTempLoader* Current;
};

// One notification as a test compares it: the code and the node's name and
// NPath ("null" for none).
struct TEvent {
  int Code;
  std::string Node;
  bool operator==(const TEvent& O) const { return Code == O.Code && Node == O.Node; }
};

inline std::ostream& operator<<(std::ostream& S, const TEvent& E) { return S << "(" << E.Code << ", " << E.Node << ")"; }

std::string NodeLabel(TQnDomNode N);

class TRecorder : public TComponent, public IQnDocument {
 public:
  TRecorder() : TComponent(nullptr) {}
  std::vector<TEvent> Events;
  std::string Name;
  std::vector<std::string>* Log = nullptr;  // shared order of calls
  void (*OnCall)(TRecorder& Self, TQnDocument* Doc, uint8_t Code) = nullptr;
  void DocumentChanged(TQnDocument* Doc, uint8_t Code, TQnDomNode Node) override {
    Events.push_back({Code, NodeLabel(Node)});
    if (Log) Log->push_back(Name + ":" + std::to_string(Code));
    if (OnCall) OnCall(*this, Doc, Code);
  }
};

// A document with a recorder listening to it from the start.
struct TListened {
  TQnDocument Doc{qnNoOwner};
  TRecorder R;
  explicit TListened(const std::string& Xml) {
    Doc.SetXmlString(Xml);
    Doc.ConnectComponent(&R);
  }
  ~TListened() { Doc.DisconnectComponent(&R); }
};

}  // namespace qn::test
