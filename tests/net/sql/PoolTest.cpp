// The connection pool: sharing, expiry, the sweep, the reset, modes and the
// login prompt.
#include <gtest/gtest.h>

#include <memory>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDbConnections.h"
#include "tests/net/sql/SqlFixture.h"

namespace qn {
namespace {

// Drives the pool by a clock that the tests move by hand, so expiry can be checked without
// waiting. A dataset locks its pooled connection at the first read and releases it on Disconnect
// or destruction; a release sets the expiry that Sweep compares with the clock. The clock and the
// login hook are global, so the fixture removes both after each test.
double gNow = 45000;
double TestClock() { return gNow; }

class Pool : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // Tests move the clock on, so each one has to start again from the same time.
    gNow = 45000;
    qnSetClock(&TestClock);
  }
  void TearDown() override {
    qnSetClock(nullptr);
    DbLoginHook = nullptr;
    SqlTest::TearDown();
  }
  // The blanks around the caption are there on purpose: the pool is expected to give it back
  // trimmed.
  void Define(const std::string& Name, const std::string& Mode = "Firebird") {
    auto d = std::unique_ptr<TQnDocument>(new TQnDocument(qnNoOwner));
    d->SetXmlString("<c><connection id=\"" + Name + "\"><path>" + Database() + "</path><user>SYSDBA</user><password>" +
                    Password() + "</password><mode>" + Mode + "</mode><caption> Main </caption></connection></c>");
    DbEngine->LoadConnections(d.get());
  }
  // Makes the dataset without connecting; the connection is looked up at the first read.
  static std::unique_ptr<TQnDataSet> Named(const std::string& Name) {
    auto d = std::make_unique<TQnDataSet>(qnNoOwner);
    d->SetConnection(Name);
    d->SetSql("select 1 as one from rdb$database");
    return d;
  }
};

// Times are counted in days, so 30 seconds are 30 * kSecond.
constexpr double kSecond = 1.0 / 86400;

TEST_F(Pool, DatasetsShareANamedConnection) {
  Define("main");
  auto a = Named("main");
  auto b = Named("main");
  EXPECT_FALSE(a->EoF());
  EXPECT_FALSE(b->EoF());
  TQnDbConnection* c = DbEngine->FindConnection("main", "", "", "", "", "", "");
  ASSERT_NE(c, nullptr);
  // Both datasets use the same connection, and each holds one lock on it.
  EXPECT_EQ(c->LockCount(), 2);
  EXPECT_EQ(c->Caption(), "Main");
  a.reset();
  EXPECT_EQ(c->LockCount(), 1);
  // Giving up one lock must not close the link under the dataset that still uses it.
  EXPECT_TRUE(c->Connected());
  // A name once defined keeps its settings.
  Define("main", "Interbase");
  EXPECT_EQ(c->ConnectionMode(), "Firebird");
}

TEST_F(Pool, ExpiryNeverMovesBack) {
  Define("main");
  auto a = Named("main");
  a->EoF();
  TQnDbConnection* c = DbEngine->FindConnection("main", "", "", "", "", "", "");
  a->Disconnect();  // released with 30 s at t
  EXPECT_NEAR(c->Expiration(), 45000 + 30 * kSecond, 1e-9);
  gNow += kSecond;
  a->SetTimeout(5);
  a->EoF();
  a->Disconnect();  // released with 5 s at t + 1
  // Five seconds from t + 1 would end at t + 6, before the t + 30 already set, so the later time
  // stays. The last usage does move on.
  EXPECT_NEAR(c->Expiration(), 45000 + 30 * kSecond, 1e-9);
  EXPECT_NEAR(c->LastUsage(), 45000 + kSecond, 1e-9);
}

TEST_F(Pool, SweepDisconnectsNamedAndFreesAnonymous) {
  Define("main");
  auto named = Named("main");
  named->EoF();
  named->Disconnect();
  auto anonymous = std::make_unique<TQnDataSet>(qnNoOwner);
  Attach(*anonymous);
  anonymous->SetConnectionMode("");  // settings of no named connection
  anonymous->SetSql("select 1 as one from rdb$database");
  anonymous->EoF();
  anonymous->Disconnect();
  // Only the difference counts, as the number of connections in the pool is not fixed here.
  const int before = DbEngine->Count();
  DbEngine->Sweep();  // nothing expired yet
  EXPECT_EQ(DbEngine->Count(), before);
  // One second past the 30 with which both were released.
  gNow += 31 * kSecond;
  DbEngine->Sweep();
  // Only the anonymous connection leaves the pool. The named one stays there disconnected, so its
  // settings can be used again.
  EXPECT_EQ(DbEngine->Count(), before - 1);
  TQnDbConnection* c = DbEngine->FindConnection("main", "", "", "", "", "", "");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->Connected());
  // The check connects if it has to, so the swept connection is open again afterwards.
  EXPECT_EQ(qnDbConnectionCheck("main"), "");
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(qnDbConnectionCheck("nosuch"), "unknown connection");
}

TEST_F(Pool, HeldConnectionsSurviveTheReset) {
  Define("main");
  auto a = Named("main");
  EXPECT_FALSE(a->EoF());
  DbEngine->ResetConnections();
  EXPECT_EQ(DbEngine->FindConnection("main", "", "", "", "", "", ""), nullptr);
  EXPECT_EQ(a->FieldText("one"), "1");  // the held link reconnects
  EXPECT_TRUE(a->Connected());
  try {
    // The reset has dropped the definition of main, so a new dataset cannot find it, while the one
    // that held the connection goes on.
    Named("main")->EoF();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_NE(std::string(E.what()).find("Cannot find/create connection \"main\""), std::string::npos) << E.what();
  }
}

TEST_F(Pool, ModesAreCheckedAtTheFirstConnect) {
  struct Case {
    const char* Mode;
    bool Ok;
  } cases[] = {{"", true}, {"Interbase", true}, {"firebird", true}, {"FIREBIRD", true}, {"Oracle", false}};
  for (const Case& c : cases) {
    auto d = std::make_unique<TQnDataSet>(qnNoOwner);
    Attach(*d);
    d->SetConnectionMode(c.Mode);
    d->SetSql("select 1 as one from rdb$database");
    // TryConnect answers the error as a text instead of raising; an empty text means connected.
    const std::string error = d->TryConnect();
    if (c.Ok) {
      EXPECT_EQ(error, "") << c.Mode;
    } else {
      EXPECT_NE(error.find("Unknown connection mode \"Oracle\""), std::string::npos) << error;
      EXPECT_EQ(error.rfind("Cannot connect : - ", 0), 0u) << error;
    }
  }
}

TEST_F(Pool, LoginPromptFillsAnEmptyPassword) {
  // Static, so that the lambda can use it without a capture.
  static std::string seen;
  DbLoginHook = [](const std::string& Caption, TStrings* Params) {
    seen = Caption + "|" + Params->Values("USER_NAME");
    Params->SetValues("PASSWORD", SqlTest::Password());
    return true;
  };
  auto d = std::make_unique<TQnDataSet>(qnNoOwner);
  Attach(*d);
  d->SetPassword("");
  d->SetSql("select 1 as one from rdb$database");
  EXPECT_EQ(d->FieldText("one"), "1");
  // With no named connection the caption is <>, and the user name is already filled in when the
  // hook is called.
  EXPECT_EQ(seen, "<>|SYSDBA");
}

TEST_F(Pool, UnbalancedCallsRaise) {
  auto* c = DbEngine->FindConnection("", "", Database(), "SYSDBA", "", Password(), "");
  ASSERT_NE(c, nullptr);
  // Nothing has locked this connection or begun an update on it, so both closing calls raise.
  EXPECT_THROW(c->Unlock(30), Exception);
  EXPECT_THROW(c->EndUpdate(), Exception);
  // The search finds the same connection although the password is left out.
  EXPECT_EQ(DbEngine->FindConnection("", "", Database(), "sysdba", "", "", ""), c);  // case ignored
  // A name that is not defined, given with no settings, answers null instead of making a
  // connection.
  EXPECT_EQ(DbEngine->FindConnection("other", "", "", "", "", "", ""), nullptr);
}

}  // namespace
}  // namespace qn
