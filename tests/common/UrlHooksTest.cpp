// URL monikers.
#include <gtest/gtest.h>

#include "qn/common/qnUrlHooks.h"

using namespace qn;

// Checks that a moniker comes back for a URL with a scheme, lower-cased in Scheme() while Url()
// keeps the text as given, that plain, empty or malformed text yields null, and that a moniker for
// ping:ding is already held.
TEST(UrlHooks, CreatesMonikersOfUrlsWithAScheme) {
  const struct {
    const char* Url;
    const char* Scheme;  // nullptr: no moniker
  } cases[] = {
      {"ping:ding", "ping"}, {"http://127.0.0.1:10900/x", "http"}, {"FILE:/tmp/a.xml", "file"},
      {"no scheme here", nullptr}, {"", nullptr}, {"http://[bad", nullptr},
  };
  for (const auto& c : cases) {
    const auto m = qnCreateUrlMoniker(c.Url);
    if (!c.Scheme) {
      EXPECT_EQ(m, nullptr) << c.Url;
      continue;
    }
    // ASSERT leaves the test here, before a null moniker would be dereferenced below.
    ASSERT_NE(m, nullptr) << c.Url;
    EXPECT_EQ(m->Scheme(), c.Scheme);
    EXPECT_EQ(m->Url(), c.Url);
  }
}

TEST(UrlHooks, HoldsOneMonikerForTheRun) {
  const auto held = qnHeldUrlMoniker();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Url(), "ping:ding");
}
