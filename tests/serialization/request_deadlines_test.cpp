// RequestDeadlines on a client stream over the recording carrier: a request answered in
// time leaves quietly; one that is not is written again as often as allowed, with the same
// routing, then given up once (one report, one give-up call), and a reply that comes after
// that is told apart from one never asked for.
#include "serialization/request_deadlines.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/report_categories.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

using serialization::RequestDeadlines;
using Answer = RequestDeadlines::Answer;
using zentari::carrier::framing::FrameType;
using namespace std::chrono_literals;

// Polls done every millisecond and returns as soon as it holds, so a condition that is already
// true costs no wait. After about five seconds it returns false; callers wrap it in ASSERT_TRUE so
// that the test stops there instead of checking a state that was not reached.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class RequestDeadlinesTest : public StreamTest {
 public:
  exchange::Envelope request(long second) const {
    return exchange::Envelope(text("request " + std::to_string(second)),
                              routing("app", "replies", "srv-ex", "srv-q", true, exchange::IDType(7, second)));
  }
  // The give-up callback holds this fixture, so the returned object must be gone before the
  // fixture is. The tests see to that by keeping it in a local variable.
  std::unique_ptr<RequestDeadlines> deadlines(std::chrono::milliseconds deadline, unsigned resends) {
    return std::make_unique<RequestDeadlines>(client, RequestDeadlines::Settings{deadline, resends, 1024},
                                              [this](const exchange::IDType& id) {
                                                // The id is stored before the counter rises. A test
                                                // that has seen the new giveUps value can then read
                                                // givenUp without a lock; in the other order back()
                                                // could run on an empty or changing vector.
                                                givenUp.push_back(id.second);
                                                ++giveUps;
                                              });
  }
  // The routing texts of every request written, in order.
  std::vector<std::string> routingsWritten() const {
    // Each write of a request offers one Routing frame, so the size of this list is the number of
    // writes, first ones and resends together.
    std::vector<std::string> texts;
    for (const auto& frame : offered()) {
      if (frame.type == FrameType::Routing) texts.push_back(frame.text);
    }
    return texts;
  }
  std::vector<TransportException> deadlineReports() const {
    std::vector<TransportException> found;
    for (const auto& report : reports()) {
      if (report.category() == serialization::category::requestDeadline) found.push_back(report);
    }
    return found;
  }

  std::shared_ptr<SerializationStream> client = makeStream(SessionType::Client);
  std::vector<long> givenUp;  // written on the watcher thread, read after giveUps
  std::atomic<int> giveUps{0};
};

TEST_F(RequestDeadlinesTest, ARequestAnsweredInTimeLeavesWithoutAReport) {
  // Ten seconds is far longer than the test runs, so no deadline passes and the single allowed
  // resend stays unused.
  auto watch = deadlines(10s, 1);
  watch->send(request(1));
  EXPECT_EQ(watch->pending(), 1u);
  EXPECT_EQ(watch->answered(exchange::IDType(7, 1)), Answer::Matched);
  EXPECT_EQ(watch->answered(exchange::IDType(7, 1)), Answer::Unknown) << "a second reply to a request written once";
  EXPECT_EQ(watch->answered(exchange::IDType(7, 99)), Answer::Unknown);
  EXPECT_EQ(watch->pending(), 0u);
  watch.reset();
  EXPECT_TRUE(deadlineReports().empty());
  EXPECT_EQ(giveUps, 0);
  EXPECT_EQ(routingsWritten().size(), 1u);
}

// Each row: resends allowed; the request is written 1 + resends times, then given up.
TEST_F(RequestDeadlinesTest, AnUnansweredRequestIsWrittenAgainAsAllowedThenGivenUpOnce) {
  for (unsigned resends : {0u, 2u}) {
    SCOPED_TRACE(resends);
    // Both rounds share one client stream, whose frames and reports pile up. The counts taken here
    // let the checks below look at this round's share alone.
    const std::size_t before = routingsWritten().size();
    const std::size_t reportsBefore = deadlineReports().size();
    giveUps = 0;
    auto watch = deadlines(20ms, resends);
    watch->send(request(resends));
    // The checks below run as soon as the callback has counted, so they also rely on the report,
    // the givenUp count and the removal from pending being done before the callback is called.
    ASSERT_TRUE(eventually([&] { return giveUps == 1; }));
    const auto written = routingsWritten();
    // With resends 2 this is three writes, with resends 0 just one. written[before] is the first
    // write of the round, which the later ones must equal.
    ASSERT_EQ(written.size() - before, 1 + resends);
    for (std::size_t i = before + 1; i < written.size(); ++i) EXPECT_EQ(written[i], written[before]) << "same routing";
    EXPECT_EQ(watch->resent(), resends);
    EXPECT_EQ(watch->givenUp(), 1u);
    EXPECT_EQ(watch->pending(), 0u);
    // The request's second id number is the resend count, so the rounds use ids 7 0 and 7 2 and do
    // not collide. givenUp is not cleared between rounds, hence back().
    EXPECT_EQ(givenUp.back(), static_cast<long>(resends));
    const auto found = deadlineReports();
    ASSERT_EQ(found.size() - reportsBefore, 1u);
    const std::string what = found.back().what();
    EXPECT_NE(what.find("request 7 " + std::to_string(resends)), std::string::npos) << what;
    EXPECT_NE(what.find("20 ms"), std::string::npos) << what;
    EXPECT_EQ(watch->answered(exchange::IDType(7, resends)), Answer::Late);
    // Three more deadlines of 20 ms pass here, time enough for a second give-up to show.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(giveUps, 1) << "given up once";
  }
}

TEST_F(RequestDeadlinesTest, AReplyAfterAResendMatchesAndAFurtherOneIsARepeat) {
  // Five resends at 30 ms put the give-up about 180 ms after the first write, which leaves room to
  // answer after the first resend.
  auto watch = deadlines(30ms, 5);
  watch->send(request(3));
  ASSERT_TRUE(eventually([&] { return watch->resent() >= 1; }));
  EXPECT_EQ(watch->answered(exchange::IDType(7, 3)), Answer::Matched);
  // Repeated, not Unknown as in the first test: this request was written more than once, so more
  // than one reply can be expected.
  EXPECT_EQ(watch->answered(exchange::IDType(7, 3)), Answer::Repeated);
  // Every write decided before the reply lands (outside the lock); none after it.
  const std::size_t decided = 1 + watch->resent();
  ASSERT_TRUE(eventually([&] { return routingsWritten().size() == decided; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(routingsWritten().size(), decided) << "no write after the reply";
  EXPECT_EQ(giveUps, 0);
}

TEST_F(RequestDeadlinesTest, AfterStopNothingIsGivenUpAndRepliesAreStillToldApart) {
  auto watch = deadlines(20ms, 3);
  watch->send(request(5));
  watch->send(request(6));
  // The stop has to come before the first 20 ms deadline passes; only then can the resend count
  // below be zero. The sleep then covers four deadlines.
  watch->stop();
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(giveUps, 0);
  EXPECT_EQ(watch->resent(), 0u);
  EXPECT_EQ(watch->answered(exchange::IDType(7, 5)), Answer::Matched);
  // Request 6 is still pending: stopping ends the watching but does not drop what was sent.
  EXPECT_EQ(watch->pending(), 1u);
  watch->stop();
}

TEST_F(RequestDeadlinesTest, RefusesWhatCannotWork) {
  EXPECT_THROW(RequestDeadlines(nullptr, {}, {}), std::invalid_argument);
  // The stream is valid this time and the deadline is zero. Zero resends are no ground for
  // refusal, as other tests here use them.
  EXPECT_THROW(RequestDeadlines(client, RequestDeadlines::Settings{0ms, 0, 16}, {}), std::invalid_argument);
  auto watch = deadlines(10s, 0);
  watch->send(request(4));
  // The refusal has to come before anything is written, which is why one routing is still the
  // whole count on the next line.
  EXPECT_THROW(watch->send(request(4)), std::invalid_argument) << "the same id while it is pending";
  EXPECT_EQ(routingsWritten().size(), 1u);
}

}  // namespace
}  // namespace orvell::msg_svc::testing
