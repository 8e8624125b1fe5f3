// Fifty connections at once for a few seconds: no error, every body right.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qn/documents/qnDocuments.h"
#include "tests/documents/volumes/VolumesTestSupport.h"

namespace qn::test {
namespace {

// Loads the volumes from desktop.xml into a running server, then lets client threads fetch three
// pages in rotation until a shared deadline. They report through two atomic counters, checked
// after the join.
TEST(ServerLoad, FiftyConnectionsWithoutErrors) {
  MakeVolumesProgram();
  StartTestServer();
  TQnDocument d(qnNoOwner);
  d.SetXmlString(LoadUrlDirect("file:self.exe!desktop.xml"));
  LoadVolumes(&d);
  const struct {
    const char* Path;
    const char* Body;
  } pages[] = {
      {"/app1/main.xml", "<form>main</form>"},
      {"/app1/macros.xml?x=7", "<page x=\"7\" y=\"\">value of x: 7</page>"},
      {"/help/style.css", "body { color: black; }\n"},
  };
  constexpr int kConnections = 50;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<int> requests{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&, i] {
      THttpClient client;
      for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        // Client 4 starts at (4 + 0) % 3 = 1, then takes 2 and 0, so neighbouring clients start on
        // different pages.
        const auto& page = pages[(i + n) % std::size(pages)];
        const THttpAnswer a = client.Get(page.Path);
        if (!a.Error.empty() || a.Status != 200 || a.Body != page.Body) ++errors;
        ++requests;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(errors, 0);
  // More than 50 requests means at least one client got past its first.
  EXPECT_GT(requests, kConnections);
  StopInternalWs();
}

}  // namespace
}  // namespace qn::test
