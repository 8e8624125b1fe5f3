// qnreference: the authors' reference of the script interface, made from
// the program's own registrations (tools/reference.sh runs it).
//
//   qnreference NOTES OUTPUT   writes the reference (Markdown) to OUTPUT,
//                              with the one-line notes of the file NOTES
//   qnreference --compile FILE compiles the script FILE with every unit of
//                              the program bound, as the program would
//
// It starts every unit of the program in the program's own order, so that
// the units only the desktop has are there too, on Qt's offscreen platform
// unless another is asked for; no window is shown and nothing is run. Exit
// status 0, or 1 with the failure on standard error.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "app/qnUnitList.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnReferences.h"

namespace {

int Write(const std::string& Notes, const std::string& Output) {
  const std::string text = qn::qnScriptReference(qn::qnFileToString(Notes));
  // Written whole beside the target and then moved over it.
  const std::string temporary = Output + ".new";
  {
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      if (f) std::fclose(f);
      std::remove(temporary.c_str());
      throw std::runtime_error("Cannot write " + temporary);
    }
  }
  if (std::rename(temporary.c_str(), Output.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error("Cannot write " + Output);
  }
  return 0;
}

int Compile(const std::string& File) {
  qn::TQnEngineScript script(qn::qnNoOwner);
  script.SetScriptName(File);
  script.SetSource(qn::qnFileToString(File));
  try {
    script.Compile();
  } catch (const std::exception& e) {
    // The failure's text holds the compiler's messages.
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool compile = argc == 3 && std::string(argv[1]) == "--compile";
  if (argc != 3) {
    std::cerr << "usage: qnreference NOTES OUTPUT | qnreference --compile FILE\n";
    return 64;
  }
  // The common unit makes the program's folder the current one.
  const std::string first = std::filesystem::absolute(argv[1]).string();
  const std::string second = std::filesystem::absolute(argv[2]).string();
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  int status = 0;
  try {
    qn::qnInitializeProgramUnits();
    status = compile ? Compile(second) : Write(first, second);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    status = 1;
  }
  qn::qnFinalizeUnits();
  return status;
}
