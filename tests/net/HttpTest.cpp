// HTTP requests from a module's script against the python3 HTTP peer
// (http_peer.py): bodies, errors, the user's abort, time-outs, completions,
// and a script freed while its request still runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocs.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnHttpRequests.h"
#include "tests/net/DatobotFixture.h"

namespace qn {
namespace {

class HttpRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPeer = std::make_unique<TQnTestPeer>(
        std::vector<std::string>{"/usr/bin/python3", std::string(QN_FIXTURES) + "/net/http_peer.py"});
    const std::string port = FPeer->ReadLine();
    ASSERT_FALSE(port.empty()) << "the peer did not start";
    FBase = "http://127.0.0.1:" + port;
    std::ifstream source(std::string(QN_FIXTURES) + "/net/http.qns", std::ios::binary);
    std::stringstream text;
    text << source.rdbuf();
    FModule = std::make_unique<TQnModule>(qnNoOwner);
    FModule->SetName("http");
    FModule->SetScriptSource(text.str());
    FModule->RunScript(true);
    ASSERT_NE(FModule->Script(), nullptr);
  }
  void TearDown() override {
    ModalWaitHook = nullptr;
    WakeDesktopHook = nullptr;
    FModule.reset();
    SetDefaultDatobotTimeout(20000);
  }

  // The synchronous request's answer, or "raised: " + the error's text.
  std::string Get(const std::string& Path, int Timeout) {
    const Variant args[] = {Variant::String(FBase + Path), Variant::Integer(Timeout)};
    try {
      return FModule->Execute("Get", Variant::String("?"), args).AsString();
    } catch (const std::exception& e) {
      return std::string("raised: ") + e.what();
    }
  }
  std::string GetC(const std::string& Path, const std::string& Context, int Timeout) {
    const Variant args[] = {Variant::String(FBase + Path), Variant::String("On_Reply"), Variant::String(Context),
                            Variant::Integer(Timeout)};
    return FModule->Execute("GetC", Variant::String("?"), args).AsString();
  }
  TQnCompletion* Completion(const std::string& Id) {
    for (int i = 0; i < FModule->ContextCount(); ++i)
      for (int k = 0; k < FModule->Contexts(i)->ComponentCount(); ++k)
        if (auto* c = dynamic_cast<TQnCompletion*>(FModule->Contexts(i)->Components(k)))
          if (c->Id == Id) return c;
    return nullptr;
  }
  int Requests() {
    int n = 0;
    if (TQnScript* s = FModule->Script())
      for (int i = 0; i < s->ComponentCount(); ++i) n += dynamic_cast<TPlusIdHTTP*>(s->Components(i)) != nullptr;
    return n;
  }

  std::unique_ptr<TQnTestPeer> FPeer;
  std::string FBase;
  std::unique_ptr<TQnModule> FModule;
};

// The error text a failed synchronous request raises ends the message.
bool EndsWith(const std::string& S, const std::string& End) {
  return S.size() >= End.size() && S.compare(S.size() - End.size(), End.size(), End) == 0;
}

TEST_F(HttpRequest, SynchronousRequestsAnswerTheBodyOrRaise) {
  const struct {
    const char* Path;
    const char* Answer;  // the whole answer, or the end of the raised text
    bool Raises;
  } cases[] = {
      {"/body", "Dobr\xfd den", false},
      {"/empty", "", false},
      {"/headers", "windows-1250", false},
      {"/missing", "Http error:\r\nERROR: HTTP/1.1 404 Not Found", true},
  };
  for (const auto& c : cases) {
    const std::string answer = Get(c.Path, 5000);
    if (c.Raises) {
      EXPECT_EQ(answer.rfind("raised: ", 0), 0u) << c.Path << ": " << answer;
      EXPECT_TRUE(EndsWith(answer, c.Answer)) << c.Path << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.Answer) << c.Path;
    }
  }
  EXPECT_EQ(Requests(), 0) << "each synchronous request is released";
  const std::string refused = Get("x", 5000);
  EXPECT_NE(refused.find("Http error:\r\nERROR: "), std::string::npos) << refused;
}

bool CancelTheHttpWaitAtOnce(const std::string& Caption, bool CanCancel, int, const TQnWaitPollEvent& Poll) {
  EXPECT_EQ(Caption.rfind("HTTP: http://127.0.0.1:", 0), 0u) << Caption;
  EXPECT_TRUE(CanCancel);
  bool done = false, result = false, progress = false;
  Poll(true, done, result, progress);
  EXPECT_TRUE(done);
  return result;
}

TEST_F(HttpRequest, AnAbortOrATimeOutEndsTheTransferAndRaises) {
  ModalWaitHook = &CancelTheHttpWaitAtOnce;
  EXPECT_TRUE(EndsWith(Get("/hold", 5000), "Http error:\r\nHTTP request abort"));
  ModalWaitHook = nullptr;
  EXPECT_TRUE(EndsWith(Get("/hold", 300), "Http error:\r\nHTTP request timeout"));
  // Time-out 0 stands for the process-wide request time-out.
  SetDefaultDatobotTimeout(300);
  EXPECT_TRUE(EndsWith(Get("/hold", 0), "Http error:\r\nHTTP request timeout"));
  EXPECT_EQ(Requests(), 0);
}

void NoWake() {}

TEST_F(HttpRequest, AsynchronousRequestsCloseCompletionsNumberedInTurn) {
  // The handlers run when this test runs the idle pass, not from the wait.
  WakeDesktopHook = &NoWake;
  const int first = qnHttpCompletionCounter();
  const std::string a = "Http-" + std::to_string(first);
  const std::string b = "Http-" + std::to_string(first + 1);
  EXPECT_EQ(GetC("/body", "one", 5000), "ERROR");
  EXPECT_EQ(GetC("/missing", "two", 5000), "ERROR");
  TQnCompletion* ca = Completion(a);
  TQnCompletion* cb = Completion(b);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(ca->ContextString, "one");
  ASSERT_TRUE(WaitUntil([&] { return ca->Done() && cb->Done(); }));
  EXPECT_EQ(ca->ResultValue(), "Dobr\xfd den");
  EXPECT_EQ(ca->ErrorValue(), "");
  EXPECT_FALSE(ca->Binary());
  EXPECT_EQ(cb->ResultValue(), "");
  EXPECT_EQ(cb->ErrorValue(), "ERROR: HTTP/1.1 404 Not Found");
  // The requests free themselves on the main thread once their threads end.
  EXPECT_TRUE(WaitUntil([&] { return Requests() == 0; }));
  IdleModules();
  EXPECT_EQ(FModule->Execute("GetLog", Variant::String(""), {}).AsString(), a + ";" + b + ";");
  WakeDesktopHook = nullptr;
}

TEST_F(HttpRequest, AScriptFreedDuringItsRequestEndsTheRequestFirst) {
  WakeDesktopHook = &NoWake;
  EXPECT_EQ(GetC("/hold", "held", 60000), "ERROR");
  EXPECT_EQ(Requests(), 1);
  // The script goes with its request, whose thread is still waiting.
  FModule->Clear();
  EXPECT_EQ(FModule->Script(), nullptr);
  // The completion learns that nothing will come.
  TQnCompletion* c = nullptr;
  for (int i = 0; i < FModule->ContextCount() && !c; ++i)
    for (int k = 0; k < FModule->Contexts(i)->ComponentCount() && !c; ++k)
      c = dynamic_cast<TQnCompletion*>(FModule->Contexts(i)->Components(k));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Done());
  EXPECT_NE(c->ErrorValue().find("ERROR: "), std::string::npos) << c->ErrorValue();
  WakeDesktopHook = nullptr;
}

// The bounds of what HTTP bodies may hold, lowered for a test and put back.
class TLoweredBodyLimits {
 public:
  explicit TLoweredBodyLimits(const TQnHttpBodyLimits& Limits) : FSaved(qnHttpBodyLimits()) {
    qnSetHttpBodyLimits(Limits);
  }
  ~TLoweredBodyLimits() { qnSetHttpBodyLimits(FSaved); }

 private:
  TQnHttpBodyLimits FSaved;
};

TEST(HttpReplies, HoldNoMoreThanTheirBoundAndAllTogetherNoMoreThanTheirs) {
  // Room for one whole reply and half of another.
  TLoweredBodyLimits lowered({1000000, 1500000});
  ASSERT_EQ(qnHttpBodiesHeld(), 0u);
  // A chunked reply comes in pieces of the library's size.
  const std::string chunk(16384, 'x');
  {
    TQnHttpReply a;
    while (a.Body().size() + chunk.size() <= 1000000) {
      ASSERT_TRUE(a.Append(chunk)) << a.Body().size();
      ASSERT_LE(a.Capacity(), 1000000u) << "the buffer outgrew the bound at " << a.Body().size();
      ASSERT_EQ(qnHttpBodiesHeld(), a.Body().size());
    }
    EXPECT_FALSE(a.Append(chunk));
    EXPECT_TRUE(a.TooLarge);
    EXPECT_EQ(a.Error(), "HTTP reply larger than 1000000 bytes");
    // A second reply at the same time gets what is left of the bound of all.
    TQnHttpReply b;
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) {
      refused = !b.Append(chunk);
      ASSERT_LE(qnHttpBodiesHeld(), 1500000u);
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(b.TooMuchTogether);
    EXPECT_FALSE(b.TooLarge);
    EXPECT_EQ(b.Error(), "HTTP replies in transfer together larger than 1500000 bytes");
    EXPECT_EQ(qnHttpBodiesHeld(), a.Body().size() + b.Body().size());
    EXPECT_LT(b.Body().size(), 1000000u);
    // A body taken out is no longer counted.
    const std::size_t held = qnHttpBodiesHeld();
    const std::string body = a.TakeBody();
    EXPECT_EQ(body.size(), 999424u);
    EXPECT_EQ(a.Body(), "");
    EXPECT_LT(qnHttpBodiesHeld(), held);
  }
  EXPECT_EQ(qnHttpBodiesHeld(), 0u);
}

TEST(HttpReplies, ALargeBodyIsKeptWholeInItsRoomOfTheBound) {
  // Past what a string body holds, the room is the reply's whole bound.
  const std::size_t bound = kHttpCopiedLimit + (std::size_t{1} << 20);
  TLoweredBodyLimits lowered({bound, 2 * bound});
  std::string sent;
  sent.reserve(bound);
  {
    TQnHttpReply reply;
    // Pieces of an odd size, each of its own letter.
    for (int i = 0; sent.size() + 262147 <= bound; ++i) {
      const std::string piece(262147, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(reply.Append(piece)) << sent.size();
      sent += piece;
      if (sent.size() <= kHttpCopiedLimit) ASSERT_LE(reply.Capacity(), kHttpCopiedLimit) << sent.size();
      else ASSERT_EQ(reply.Capacity(), bound) << sent.size();
      ASSERT_EQ(qnHttpBodiesHeld(), sent.size());
    }
    EXPECT_EQ(reply.Capacity(), bound);
    EXPECT_FALSE(reply.Append(std::string(262147, 'x')));
    EXPECT_TRUE(reply.TooLarge);
    // A copy out that is stopped leaves the body as it was.
    int asked = 0;
    std::string out = "old";
    EXPECT_FALSE(reply.TakeBody(out, [&asked] { return ++asked > 1; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(reply.Body().size(), sent.size());
    EXPECT_EQ(qnHttpBodiesHeld(), sent.size());
    EXPECT_TRUE(reply.TakeBody(out, [] { return false; }));
    EXPECT_TRUE(out == sent);
    EXPECT_EQ(reply.Body(), "");
    EXPECT_EQ(qnHttpBodiesHeld(), 0u);
  }
  EXPECT_EQ(qnHttpBodiesHeld(), 0u);
}

TEST_F(HttpRequest, AReplyPastItsBoundRaisesWithTheBound) {
  TLoweredBodyLimits lowered({100000, 150000});
  EXPECT_EQ(Get("/size/100000", 5000).size(), 100000u);
  // A body past the bound, sent or only announced: one announced is refused
  // at its header, before the time-out, though its server then sends
  // nothing more.
  for (const char* path : {"/size/100001", "/announce/100001"}) {
    const std::string answer = Get(path, 10000);
    EXPECT_TRUE(EndsWith(answer, "Http error:\r\nERROR: HTTP reply larger than 100000 bytes"))
        << path << ": " << answer;
    EXPECT_EQ(qnHttpBodiesHeld(), 0u) << path;
  }
}

// A Content-Length that leaves the body's end unknown (no number an Int64
// holds, differing numbers, a sign) is the reply's error at its header,
// synchronous and asynchronous, though the server then sends nothing; a
// list of one number repeated is that number, refused past the bound as it
// is alone. Only the reply's error ends these requests: the time-out is far.
TEST_F(HttpRequest, AnInvalidContentLengthIsAnErrorAtItsHeader) {
  WakeDesktopHook = &NoWake;
  TLoweredBodyLimits lowered({100000, 150000});
  const std::string invalid = "HTTP reply with an invalid Content-Length";
  const std::string tooLarge = "HTTP reply larger than 100000 bytes";
  const struct {
    const char* Path;
    const std::string& Error;
  } cases[] = {
      {"/length/99999999999999999999", invalid},
      {"/length/9223372036854775808", invalid},
      {"/length/100001,%20100002", invalid},
      {"/length/5000,%206000", invalid},
      {"/length/+5000", invalid},
      {"/length/5000x", invalid},
      {"/length/100001,%20100001", tooLarge},
      {"/length/9223372036854775807", tooLarge},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    const std::string answer = Get(c.Path, 10000);
    EXPECT_TRUE(EndsWith(answer, "Http error:\r\nERROR: " + c.Error)) << c.Path << ": " << answer;
    ids.push_back("Http-" + std::to_string(qnHttpCompletionCounter()));
    EXPECT_EQ(GetC(c.Path, "invalid", 10000), "ERROR") << c.Path;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    TQnCompletion* done = Completion(ids[i]);
    ASSERT_NE(done, nullptr) << cases[i].Path;
    ASSERT_TRUE(WaitUntil([&] { return done->Done(); })) << cases[i].Path;
    EXPECT_EQ(done->ErrorValue(), "ERROR: " + cases[i].Error) << cases[i].Path;
  }
  EXPECT_EQ(qnHttpBodiesHeld(), 0u);
  WakeDesktopHook = nullptr;
}

TEST_F(HttpRequest, ServersThatAnnounceMuchAndStallTakeNothingFromOthers) {
  WakeDesktopHook = &NoWake;
  // Each stalled reply announces as much as one reply may hold (the four
  // together more than all replies together may), sends 1000 bytes and
  // then nothing.
  TLoweredBodyLimits lowered({3000000, 3000000});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetC("/announce/3000000", "stalled", 60000), "ERROR");
  ASSERT_TRUE(WaitUntil([&] { return qnHttpBodiesHeld() >= 4000; }));
  EXPECT_EQ(Get("/body", 5000), "Dobr\xfd den");
  EXPECT_EQ(Get("/size/100000", 5000).size(), 100000u);
  // What they hold is what they received.
  EXPECT_EQ(qnHttpBodiesHeld(), 4000u);
  // The stalled ones end with their script.
  FModule->Clear();
  EXPECT_EQ(qnHttpBodiesHeld(), 0u);
  WakeDesktopHook = nullptr;
}

TEST_F(HttpRequest, ABoundEndsAReplyWhosePiecesKeepComing) {
  WakeDesktopHook = &NoWake;
  // Chunked replies without end: a few bytes every 20 ms, and chunks as
  // fast as the client takes them, which may fill a reply to its cap
  // before the bound: either ends the request, and on time.
  const struct {
    const char* Path;
    const char* OrCapped;  // the other ending it may have, or none
  } cases[] = {
      {"/trickle", nullptr},
      {"/flood", "HTTP reply larger than 268435456 bytes"},
  };
  const auto endsBy = [](const std::string& Text, const char* Bound, const char* OrCapped) {
    return Text.find(Bound) != std::string::npos || (OrCapped && EndsWith(Text, OrCapped));
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    const std::string answer = Get(c.Path, 2000);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.rfind("raised: ", 0), 0u) << c.Path << ": " << answer;
    EXPECT_TRUE(endsBy(answer, "Http error:\r\nHTTP request timeout", c.OrCapped)) << c.Path << ": " << answer;
    // The bound is the behaviour here; a second more is its allowance.
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << c.Path;

    const int number = qnHttpCompletionCounter();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetC(c.Path, "bound", 2000), "ERROR");
    TQnCompletion* completion = Completion("Http-" + std::to_string(number));
    ASSERT_NE(completion, nullptr);
    // The request's thread closes the completion once its transfer ended.
    ASSERT_TRUE(WaitUntil([&] { return Requests() == 0; }));
    took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << c.Path;
    const std::string error = completion->ErrorValue();
    EXPECT_EQ(error.rfind("ERROR: ", 0), 0u) << c.Path << ": " << error;
    EXPECT_TRUE(endsBy(error, "timed out", c.OrCapped)) << c.Path << ": " << error;
    EXPECT_EQ(qnHttpBodiesHeld(), 0u) << c.Path;
  }
  WakeDesktopHook = nullptr;
}

TEST_F(HttpRequest, NoRequestWaitsBehindAnother) {
  WakeDesktopHook = &NoWake;
  // Requests that the server holds keep their threads; the ones that come
  // after them are answered all the same, again and again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetC("/hold", "held", 60000), "ERROR");
  EXPECT_EQ(Requests(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/body", 5000), "Dobr\xfd den") << i;
  const int first = qnHttpCompletionCounter();
  EXPECT_EQ(GetC("/body", "quick", 5000), "ERROR");
  TQnCompletion* quick = Completion("Http-" + std::to_string(first));
  ASSERT_NE(quick, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return quick->Done(); }));
  EXPECT_EQ(quick->ResultValue(), "Dobr\xfd den");
  // The held ones end with their script.
  FModule->Clear();
  WakeDesktopHook = nullptr;
}

// The request threads of this process, by the name they give themselves.
int RequestThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "qnhttp";
  }
  return n;
}

TEST_F(HttpRequest, RequestsOneAfterAnotherShareOneThread) {
  // However soon a script asks again after an answer, the thread that
  // brought the answer takes the next request: none is made for it.
  ASSERT_EQ(Get("/body", 5000), "Dobr\xfd den");
  const int threads = RequestThreads();
  ASSERT_GE(threads, 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Get("/empty", 5000), "") << i;
  EXPECT_LE(RequestThreads(), threads);
}

TEST(HttpRequestOwner, ARequestNeedsAScriptOwnedByAModule) {
  std::string message;
  try {
    qnHttpRequestC("http://127.0.0.1:1/", nullptr, 100, "", "");
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "qnHttpRequest(C) without owner");
}

}  // namespace
}  // namespace qn
