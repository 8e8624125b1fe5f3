// Helpers of the loader, archive, cache and environment tests: a program
// file with an embedded archive made by the packer, python3 as independent
// maker of archive texts, zlib streams and scrambled texts, an HTTP server on
// 127.0.0.1, and a trace recorder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocs.h"
#include "tests/documents/DocTestSupport.h"
#include "tests/support/qnTestProcess.h"

namespace qn::test {

namespace fs = std::filesystem;

inline fs::path LoaderFixture(const std::string& Name) {
  return fs::path(QN_FIXTURES) / "documents" / "loader" / Name;
}

inline std::string PackerPath() { return (fs::path(QN_FIXTURES).parent_path().parent_path() / "tools" / "qnpack.py").string(); }

// A fresh folder of the test, with the fixture application copied into it
// as "app".
inline fs::path MakeWorkFolder() {
  const fs::path dir = qnTestRoot() / "work";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(LoaderFixture("app"), dir / "app", fs::copy_options::recursive);
  return dir;
}

// Runs python3 with Script and Args; fails the test when it does not end
// well. Returns what it printed.
inline std::string Python(const std::string& Script, const std::vector<std::string>& Args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", Script};
  argv.insert(argv.end(), Args.begin(), Args.end());
  const TQnProcessResult r = qnTestRun(argv);
  EXPECT_EQ(r.ExitCode, 0) << Script;
  return r.Output;
}

// The archive text of a folder as python3 writes it, by the format alone:
// entries in case-insensitive name order.
inline std::string PythonArchiveText(const fs::path& Folder) {
  static const char* kScript = R"(
import os, sys
def text(folder):
    out = b""
    for name in sorted(os.listdir(folder), key=lambda s: (s.casefold(), s)):
        p = os.path.join(folder, name)
        if os.path.isdir(p):
            body = text(p)
            out += b"{" + name.encode("cp1250") + b"|" + str(len(body)).encode() + b"|" + body + b"}"
        else:
            body = open(p, "rb").read()
            out += b"[" + name.encode("cp1250") + b"|" + str(len(body)).encode() + b"|" + body + b"]"
    return out
sys.stdout.buffer.write(text(sys.argv[1]))
)";
  return Python(kScript, {Folder.string()});
}

// The scrambled form of the file's bytes, made by python3.
inline std::string PythonScramble(const std::string& Text) {
  const fs::path in = qnTestRoot() / "tmp" / "scramble.in";
  WriteFile(in, Text);
  return Python(
      "import sys, zlib\n"
      "c = zlib.compress(open(sys.argv[1], 'rb').read(), 6)\n"
      "sys.stdout.buffer.write(b'qn01' + bytes(b ^ ((i + 1) % 256) for i, b in enumerate(c)) + b'qn')\n",
      {in.string()});
}

// A program file: some bytes standing for the executable, with Folder
// appended as its embedded archive by the packer. The switch list names it
// as the program (switch "S"), and the archive is read afresh.
inline std::string MakeProgram(const fs::path& Dir, const fs::path& Folder, const std::string& Name = "app.exe") {
  const fs::path program = Dir / Name;
  WriteFile(program, std::string("\x7f" "ELF pretend executable image", 30));
  EXPECT_EQ(qnTestRun({"/usr/bin/python3", PackerPath(), "embed", program.string(), Folder.string()}).ExitCode, 0);
  qnParseCommandLine({"/opt/qn/qnclient", "-S" + program.string()});
  qnFreeArchive();
  return program.string();
}

// Appends (name, file) pairs to Target with the packer.
inline void AppendEntries(const fs::path& Target, const std::vector<std::pair<std::string, fs::path>>& Entries) {
  std::vector<std::string> argv = {"/usr/bin/python3", PackerPath(), "append", Target.string()};
  for (const auto& [name, file] : Entries) {
    argv.push_back(name);
    argv.push_back(file.string());
  }
  EXPECT_EQ(qnTestRun(argv).ExitCode, 0);
}

// Collects the trace lines sent while it lives.
class TTraceRecorder {
 public:
  TTraceRecorder() {
    Lines().clear();
    TraceHook = &Record;
  }
  ~TTraceRecorder() { TraceHook = nullptr; }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(Lock());
    std::vector<std::string> out;
    out.swap(Lines());
    return out;
  }
  // The lines that start with Prefix.
  std::vector<std::string> Take(const std::string& Prefix) {
    std::vector<std::string> out;
    for (std::string& l : Take())
      if (l.rfind(Prefix, 0) == 0) out.push_back(std::move(l));
    return out;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static void Record(const std::string& Msg, int) {
    std::lock_guard<std::mutex> lock(Lock());
    Lines().push_back(Msg);
  }
};

// python3's HTTP server on 127.0.0.1 serving a folder, for the life of the
// object.
class THttpPeer {
 public:
  explicit THttpPeer(const fs::path& Root) {
    int out[2];
    if (pipe(out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string script = LoaderFixture("http_peer.py").string();
      const std::string root = Root.string();
      execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    FPort = line.empty() ? 0 : std::stoi(line);
  }
  ~THttpPeer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  int Port() const { return FPort; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

 private:
  pid_t FPid = -1;
  int FPort = 0;
};

}  // namespace qn::test
