// Reading fault rules, and which operations they pick.

#include <gtest/gtest.h>

#include "store/CKCloudEnvironment.h"
#include "store/CKFaultRules.h"

namespace {

TEST(FaultRulesTest, WellFormedRulesAreRead) {
  const auto rules = CKParseFaultRules(
      "save:Screenshot=quotaExceeded, query:SaveGame#2=networkFailure,delete:*=stall:1.5");
  ASSERT_EQ(rules.size(), 3U);
  EXPECT_EQ(rules[0].operation, CKOperationKind::Save);
  EXPECT_EQ(rules[0].recordType, "Screenshot");
  EXPECT_FALSE(rules[0].nth);
  EXPECT_EQ(std::get<CKErrorCode>(rules[0].action), CKErrorCode::QuotaExceeded);
  EXPECT_EQ(rules[1].nth, 2U);
  EXPECT_EQ(rules[2].recordType, "*");
  EXPECT_EQ(std::get<CKFaultStall>(rules[2].action).duration, std::chrono::milliseconds(1500));
  EXPECT_TRUE(CKParseFaultRules("").empty());
}

TEST(FaultRulesTest, MalformedRulesAreRefusedWithTheRuleNamed) {
  const std::vector<std::string> malformed{"upload:SaveGame=networkFailure",
                                           "save:SaveGame",
                                           "save=networkFailure",
                                           "save:SaveGame=NetworkFailure",
                                           "save:=quotaExceeded",
                                           "save:SaveGame#0=quotaExceeded",
                                           "save:SaveGame#x=quotaExceeded",
                                           "save:SaveGame#=quotaExceeded",
                                           "save:Save Game=quotaExceeded",
                                           "save:*=stall:",
                                           "save:*=stall:-1",
                                           "save:*=stall:abc",
                                           "save:*=quotaExceeded,,query:*=networkFailure",
                                           "save:*=quotaExceeded,"};
  for (const auto& rules : malformed) {
    try {
      CKParseFaultRules(rules);
      ADD_FAILURE() << "accepted: " << rules;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("fault rule"), std::string::npos) << error.what();
    }
  }
}

TEST(FaultRulesTest, NthRuleFiresOnceAndFirstFiringRuleWins) {
  CKFaultPlan plan(CKParseFaultRules("query:SaveGame#2=networkFailure,query:*=unknownItem"));
  const CKOperationInfo saveGameQuery{CKOperationKind::Query, "SaveGame"};
  const CKOperationInfo screenshotQuery{CKOperationKind::Query, "Screenshot"};
  EXPECT_EQ(std::get<CKErrorCode>(*plan.match(saveGameQuery)), CKErrorCode::UnknownItem);
  EXPECT_EQ(std::get<CKErrorCode>(*plan.match(screenshotQuery)), CKErrorCode::UnknownItem);
  EXPECT_EQ(std::get<CKErrorCode>(*plan.match(saveGameQuery)), CKErrorCode::NetworkFailure);
  EXPECT_FALSE(plan.match({CKOperationKind::Save, "SaveGame"}));
}

TEST(FaultRulesTest, BandwidthIsAWholeNumberOfBytesPerSecond) {
  EXPECT_EQ(CKParseBandwidth(""), 0);
  EXPECT_EQ(CKParseBandwidth("65536"), 65536);
  for (const auto* bad : {"fast", "-1", "1.5", "10k", " 10"}) {
    EXPECT_THROW(CKParseBandwidth(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
