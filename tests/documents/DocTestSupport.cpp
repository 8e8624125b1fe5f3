#include "tests/documents/DocTestSupport.h"

#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn::test {

std::string NodeLabel(TQnDomNode N) {
  if (!N) return "null";
  return qnFromUtf8(qnQualifiedName(N)) + "@" + qnNodeNPath(N);
}

TTempLoader* TTempLoader::Current = nullptr;

namespace {

std::string LoadTemp(const std::string& URL, bool) {
  TTempLoader& l = *TTempLoader::Current;
  // Counted and recorded before the file is looked for, so a failed load shows in Loads and Urls
  // too.
  ++l.Loads;
  l.Urls.push_back(URL);
  const std::filesystem::path p = l.FileOf(URL);
  if (!std::filesystem::is_regular_file(p)) throw Exception("Document " + URL + " not found");
  return ReadFile(p);
}

}  // namespace

TTempLoader::TTempLoader(const std::string& Folder) : Root(TempPath(Folder)) {
  std::filesystem::create_directories(Root);
  Current = this;
  DocLoadFromURL = LoadTemp;
  qnDocuments::DocLoadFromURL = LoadTemp;
}

TTempLoader::~TTempLoader() {
  DocLoadFromURL = nullptr;
  qnDocuments::DocLoadFromURL = nullptr;
  Current = nullptr;
}

void TTempLoader::Put(const std::string& RelPath, const std::string& Bytes) const {
  const std::filesystem::path p = Root / RelPath;
  std::filesystem::create_directories(p.parent_path());
  WriteFile(p, Bytes);
}

std::filesystem::path TTempLoader::FileOf(const std::string& URL) const {
  std::string path = URL.compare(0, 5, "file:") == 0 ? URL.substr(5) : URL;
  if (const size_t bang = path.find('!'); bang != std::string::npos) {
    std::string inner = path.substr(bang + 1);
    if (!inner.empty() && inner[0] == '/') inner.erase(0, 1);
    return Root / "archive" / inner;
  }
  if (!path.empty() && path[0] == '/') return path;
  return Root / path;
}

}  // namespace qn::test
