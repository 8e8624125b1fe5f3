// A client's bytes through the content server's request reader, without a
// socket: the HTTP parser with the server's limits, the decoding of the
// path, the checks at the door, query and form parameters, the choice of
// volume (files, barcodes, stock images) and the macro expansion of the
// document served, exactly as a
// connection runs them. The server has a folder volume with a document that
// uses macros, and the root on another folder. Any answer is fine; a
// sanitizer report, an exception out of the server or a hang is a fault.
// The pieces of the input (cut at zero bytes) past the first are also tried
// as paths at the door.
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnVolumes_Media.h"

namespace {

qn::TInternalWs* Server() {
  static qn::TInternalWs* server = [] {
    qn::fuzz::qnFuzzStartDocuments();
    const std::filesystem::path root = qn::fuzz::qnFuzzFolder() / "www";
    std::filesystem::create_directories(root / "files" / "sub");
    std::ofstream(root / "files" / "macros.xml") << "<page x=\"$(x)\" y=\"$(y)\">$(x)$(y)$(z)</page>";
    std::ofstream(root / "files" / "sub" / "plain.txt") << "plain";
    std::ofstream(root / "index.html") << "<html>$(q)</html>";
    auto* s = new qn::TInternalWs;
    auto add = [&](const std::string& Alias, const std::filesystem::path& Folder) {
      auto v = std::make_unique<qn::TWsFileVolume>(s);
      v->Alias = Alias;
      v->Path = "file:" + Folder.string() + (Alias == "/" ? "/" : "");
      s->AddVolume(std::move(v));
    };
    add("/", root);
    add("/files", root / "files");
    // The barcode and image volumes read the path and the query too.
    qn::AddMediaVolumes(s);
    return s;
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Barcodes are drawn with the fonts of a (windowless) GUI application.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "qn_fuzz";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
  Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  qn::qnWsAnswerBytes(*Server(), input.Whole());
  for (std::size_t i = 1; i < 4; ++i) {
    const std::string path = input.Part(i);
    if (path.empty()) break;
    qn::qnWsUnsafePath(path);
    qn::qnNamesSelf(path);
    qn::qnWsContentType(path);
    qn::qnWsStatusText(path);
  }
  return 0;
}
