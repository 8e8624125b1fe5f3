// The environment document "<env/>": one per process, main thread only.
// Its "persist" element is what scripts load from and save to a file.
//
// Load and save leave DocEnv's cursor stack at the level they found it,
// failures included. A save writes a side file that replaces the old file
// only once it is whole, so a failed save never loses the last good file.
#include <unistd.h>

#include <memory>

#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

namespace {

TQnDocument* gDocEnv = nullptr;

std::string ChooseFile(const std::string& Path) { return Path.empty() ? qnDocEnvDefaultPath() : Path; }

// Pops the cursor levels pushed on a document since it was made.
class TQnLevelGuard {
 public:
  explicit TQnLevelGuard(TQnDocument* D) : FDoc(D), FLevel(D->StackLevel()) {}
  ~TQnLevelGuard() {
    while (FDoc->StackLevel() > FLevel) FDoc->DocRelease();
  }

 private:
  TQnDocument* FDoc;
  int FLevel;
};

}  // namespace

void EnsureDocEnv() {
  if (!gDocEnv) {
    auto* d = new TQnDocument(qnNoOwner);
    d->SetXmlString("<env/>");
    gDocEnv = d;
  }
  PreloadArchiveIndex();
}

TQnDocument* GetDocEnv() {
  EnsureDocEnv();
  return gDocEnv;
}

void qnFreeDocEnv() {
  delete gDocEnv;
  gDocEnv = nullptr;
}

std::string qnDocEnvDefaultPath() {
  const std::string beside = qnExeFileWithExt(".env");
  const std::string folder = qnExtractFilePath(beside);
  if (::access(qnNativePath(folder.empty() ? "." : folder).c_str(), W_OK) == 0) return beside;
  return qnSpecDir("AppData") + "qnclient/" + qnExtractFileName(beside);
}

bool qnDocEnvLoad(const std::string& Path) {
  EnsureDocEnv();
  const std::string file = ChooseFile(Path);
  std::unique_ptr<TQnDocument> loaded(new TQnDocument(qnNoOwner));
  bool read = true;
  try {
    loaded->LoadFromFile(file);
  } catch (...) {
    // An unreadable or malformed file loads as an empty persist element.
    read = false;
    loaded->Clear();
  }
  TQnLevelGuard guard(gDocEnv);
  gDocEnv->DocAccessRoot();
  gDocEnv->DocAccessPath("persist");
  if (gDocEnv->XCount() == 0) {
    gDocEnv->DocRelease();
    gDocEnv->DocAccessNew("persist");
  }
  gDocEnv->XCloneFrom(loaded.get());
  return read;
}

bool qnDocEnvSave(const std::string& Path) {
  EnsureDocEnv();
  const std::string file = ChooseFile(Path);
  std::unique_ptr<TQnDocument> saved(new TQnDocument(qnNoOwner));
  saved->SetXmlString("<persist/>");
  {
    TQnLevelGuard guard(gDocEnv);
    gDocEnv->DocAccessPath("/env/persist");
    if (gDocEnv->XCount() != 0) saved->XCloneFrom(gDocEnv);
  }
  try {
    saved->SetEncoding("windows-1250");
    qnPreparePath(file);
    // The document writes a side file and renames it over the old one.
    saved->SaveToFile(file);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qn
