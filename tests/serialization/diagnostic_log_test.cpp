/*
 * Tests the logging helpers of the serialization stream: message records, trace scopes that indent
 * what happens inside them, and events stored in a fixed ring. The first two go through Boost.Log,
 * where a LogCapture with a severity mask and an optional filter collects what gets through, so it
 * has to exist before the call under test. The trace tests also share an indentation level that
 * outlives each scope, which the fixture resets around every test. The ring tests skip Boost.Log
 * and read the stored words straight from a FastLogger.
 */
#include "serialization/detail/diagnostic_log.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/log/core/core.hpp>

#include "interfaces/common/fast_logger.h"
#include "interfaces/common/session_type.h"
#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "serialization/detail/diagnostic_records.h"
#include "tests/support/log_capture.h"

namespace {

namespace detail = orvell::msg_svc::serialization::detail;
namespace exchange = orvell::msg_svc::exchange;
using orvell::msg_svc::testing::CapturedRecord;
using orvell::msg_svc::testing::LogCapture;
using orvell::zentari::common::logging::FastLog;
using orvell::zentari::common::logging::FastLogger;
using orvell::zentari::common::session::SessionType;

// Given to the logger in the fixture and expected back as the logger name of each message record.
constexpr const char* streamLoggerName = "orvell::msg_svc::transport::layers::serialization::SerializationStream";
// One bit per severity, so the mask is 616. In these tests 8 marks message records, 32 the entry
// of a trace scope, 64 its exit, and 512 the records logged directly through logRecord.
constexpr int allSeverities = 8 | 32 | 64 | 512;

// Returns a reference to the live level, so tests can set it as well as read it.
std::int64_t& indentLevel() { return orvell::log::detail::indent_attribute::impl::levelHolder::level_; }

// A message whose text output counts how often it is formatted.
class CountingMessage : public exchange::Message {
 public:
  // The indent is part of the text, so the expected "Counting(0)" also checks that the message is
  // formatted at indent 0.
  void toString(std::ostream& os, int indent) const override {
    ++calls;
    os << "Counting(" << indent << ")";
  }
  // Mutable because toString is const and still has to count.
  mutable int calls = 0;
};

// A record piece that throws while being formatted.
struct ThrowingPiece {};
// Throws in the middle of building a record, after the pieces before it were written.
std::ostream& operator<<(std::ostream& os, const ThrowingPiece&) {
  throw std::runtime_error("piece failed");
  return os;
}

class DiagnosticLogTest : public ::testing::Test {
 protected:
  // Reset before and after, so a level left by a failing test can't shift the indentation the next
  // one expects.
  void SetUp() override { indentLevel() = 0; }
  void TearDown() override { indentLevel() = 0; }

  detail::DiagnosticLogger logger{streamLoggerName};
};

// The WriteEnvelope text spells these values out: id=3/4, src=exA/q1, dst=exB/q2, and rr=1 for the
// final true.
const exchange::Routing routing(exchange::IDType(3, 4), exchange::Address("exA", "q1"), exchange::Address("exB", "q2"),
                                true);

struct RecordSiteCase {
  const char* name;
  // One signature for all sites: functions that match are stored directly, while lambdas add the
  // routing or drop the message for those that differ.
  std::function<void(detail::DiagnosticLogger&, SessionType, const exchange::Message*)> emit;
  SessionType type;
  std::string text;
  int formatCalls;  // message text outputs a record needs
};

// Keeps the test names that ctest lists readable.
void PrintTo(const RecordSiteCase& c, std::ostream* os) { *os << c.name; }

// The two canceled sites have no message to print, so they expect zero format calls; the other
// four expect exactly one.
const RecordSiteCase recordSiteCases[] = {
    {"WriteMessage", detail::logWriteMessage, SessionType::Client,
     "SerializationStream::writeMessage(Client): Counting(0)", 1},
    {"WriteEnvelope",
     [](auto& l, SessionType t, const exchange::Message* m) { detail::logWriteEnvelope(l, t, m, routing); },
     SessionType::Server,
     "SerializationStream::writeEnvelope(Server): Counting(0) to "
     "Routing{id=3/4, src=exA/q1, dst=exB/q2, rr=1}",
     1},
    {"ReadMessage", detail::logReadMessage, SessionType::Server,
     "SerializationStream::privateReadMessage(Server): Counting(0)", 1},
    {"ReadMessageCanceled",
     [](auto& l, SessionType t, const exchange::Message*) { detail::logReadMessageCanceled(l, t); },
     SessionType::Client, "SerializationStream::privateReadMessage(Client): canceled", 0},
    {"ReadEnvelope", detail::logReadEnvelope, SessionType::Client,
     "SerializationStream::privateReadEnvelope(Client): Counting(0)", 1},
    {"ReadEnvelopeCanceled",
     [](auto& l, SessionType t, const exchange::Message*) { detail::logReadEnvelopeCanceled(l, t); },
     SessionType::Server, "SerializationStream::privateReadEnvelope(Server): canceled", 0},
};

class RecordSiteTest : public DiagnosticLogTest, public ::testing::WithParamInterface<RecordSiteCase> {};

// Checks each site with its record on; the next test runs the same sites with it off.
TEST_P(RecordSiteTest, EmitsExactTextAtSeverity8) {
  const RecordSiteCase& c = GetParam();
  LogCapture capture(detail::severityMessage);
  CountingMessage message;
  c.emit(logger, c.type, &message);
  const std::vector<CapturedRecord> records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, detail::severityMessage);
  EXPECT_EQ(records[0].message, c.text);
  EXPECT_EQ(records[0].loggerName, streamLoggerName);
  // Also catches a message formatted twice for one record, which the text alone wouldn't show.
  EXPECT_EQ(message.calls, c.formatCalls);
}

// Each way of turning the record off must stop it before the message is formatted.
TEST_P(RecordSiteTest, BuildsNothingWhenTheRecordIsOff) {
  const RecordSiteCase& c = GetParam();
  struct Off {
    const char* why;
    int mask;
    LogCapture::Filter filter;
    bool coreEnabled;
  };
  // The three rows switch the record off at different places: the logger's mask, the core's filter
  // and the core as a whole. Clearing bit 8 from 616 leaves 608, so the other severities stay on
  // in the first row.
  const Off offs[] = {
      {"severity 8 not in mask", allSeverities & ~detail::severityMessage, {}, true},
      {"core filter refuses 8", allSeverities, [](int s) { return s != 8; }, true},
      {"core logging disabled", allSeverities, {}, false},
  };
  for (const Off& off : offs) {
    SCOPED_TRACE(off.why);
    // Created inside the loop, so each way of switching off starts with its own mask, filter and
    // empty record list.
    LogCapture capture(off.mask, off.filter);
    auto core = boost::log::core::get();
    // The Boost.Log core is one object for the whole process, so this affects all logging until it
    // is turned on again below.
    core->set_logging_enabled(off.coreEnabled);
    CountingMessage message;
    c.emit(logger, c.type, &message);
    // Restored before the expectations, so the next row and later tests start with logging on.
    core->set_logging_enabled(true);
    // An empty capture alone would also pass if the text had been built and then thrown away; the
    // call count rules that out.
    EXPECT_EQ(message.calls, 0);
    EXPECT_EQ(capture.size(), 0u);
  }
}

// gtest allows only letters, digits and underscores in these names, so the name field of each row
// must keep to them.
INSTANTIATE_TEST_SUITE_P(Sites, RecordSiteTest, ::testing::ValuesIn(recordSiteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiagnosticLogTest, SeverityEnabledIsOneBitTest) {
  LogCapture capture(8 | 512);
  EXPECT_TRUE(detail::severityEnabled(logger, 8));
  EXPECT_TRUE(detail::severityEnabled(logger, 512));
  EXPECT_FALSE(detail::severityEnabled(logger, 32));
  // The mask is 520 and the question 544; they share only bit 512, and that is enough. Any common
  // bit counts, not all of them.
  EXPECT_TRUE(detail::severityEnabled(logger, 32 | 512));
}

TEST_F(DiagnosticLogTest, ThrowingPieceDropsRecordAndLeavesLoggerUsable) {
  LogCapture capture(allSeverities);
  // The exception has to reach the caller, and the part already written, "before ", must not come
  // out as a record.
  EXPECT_THROW(detail::logRecord(logger, 512, "before ", ThrowingPiece{}), std::runtime_error);
  EXPECT_EQ(capture.size(), 0u);
  // The logger's lock was released: the next record goes through.
  detail::logRecord(logger, 512, "root frame missing");
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"root frame missing"});
}

// The parts of a captured record the trace tests compare; the logger name is left out.
struct TraceRecord {
  int severity;
  std::string message;
  std::int64_t indent;
  friend bool operator==(const TraceRecord&, const TraceRecord&) = default;
  // Lets gtest print records readably when two lists differ.
  friend std::ostream& operator<<(std::ostream& os, const TraceRecord& r) {
    return os << r.severity << " '" << r.message << "' @" << r.indent;
  }
};

// Keeps the order of capture, which the tests rely on to check nesting.
std::vector<TraceRecord> traceOf(const LogCapture& capture) {
  std::vector<TraceRecord> out;
  for (const CapturedRecord& r : capture.records()) {
    out.push_back({r.severity, r.message, r.indent});
  }
  return out;
}

TEST_F(DiagnosticLogTest, TraceScopeNestsEntryAndExitAroundOneMoreLevel) {
  LogCapture capture(32 | 64);
  {
    // The empty third argument adds nothing to the entry text, not even a space, as the expected
    // "outer()" shows.
    detail::TraceScope outer(logger, "outer()", "");
    EXPECT_EQ(indentLevel(), 1);
    detail::TraceScope inner(logger, "inner()", "with extra");
    EXPECT_EQ(indentLevel(), 2);
  }
  EXPECT_EQ(indentLevel(), 0);
  // Entry is recorded before the level rises and exit after it falls, so both records of a scope
  // carry the same indent: 0 for outer, 1 for inner. Inner is destroyed first and so exits first.
  // The extra text appears on entry only.
  const std::vector<TraceRecord> expected = {
      {32, "outer()", 0}, {32, "inner() with extra", 1}, {64, "inner()", 1}, {64, "outer()", 0}};
  EXPECT_EQ(traceOf(capture), expected);
}

TEST_F(DiagnosticLogTest, TraceScopeLeftByExceptionMarksExit) {
  LogCapture capture(32 | 64);
  try {
    detail::TraceScope scope(logger, "failing()", "");
    // Leaves the scope through unwinding, so its destructor has to mark the exit with " [throw]"
    // and still restore the level.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const std::vector<TraceRecord> expected = {{32, "failing()", 0}, {64, "failing() [throw]", 0}};
  EXPECT_EQ(traceOf(capture), expected);
  EXPECT_EQ(indentLevel(), 0);
}

// An exception is already in flight when this scope opens and is still in flight when it closes.
// The exit must stay unmarked, so a plain test for "some exception is active" would give the wrong
// answer.
TEST_F(DiagnosticLogTest, TraceScopeOpenedDuringUnwindingIsNoThrowExit) {
  LogCapture capture(32 | 64);
  struct TracesInDestructor {
    detail::DiagnosticLogger& logger;
    ~TracesInDestructor() { detail::TraceScope scope(logger, "cleanup()", ""); }
  };
  try {
    // Constructed before the throw so that its destructor, and the trace scope in it, run during
    // unwinding.
    TracesInDestructor cleanup{logger};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const std::vector<TraceRecord> expected = {{32, "cleanup()", 0}, {64, "cleanup()", 0}};
  EXPECT_EQ(traceOf(capture), expected);
}

TEST_F(DiagnosticLogTest, IndentationNeverGoesBelowZero) {
  LogCapture capture(32 | 64);
  // The level before the scope, inside it and after it.
  struct Start {
    std::int64_t level;
    std::int64_t inside;
    std::int64_t after;
  };
  // A negative level left by someone else is clamped on entry.
  for (const Start s : {Start{-3, 0, 0}, Start{-1, 0, 0}, Start{0, 1, 0}, Start{5, 6, 5}}) {
    SCOPED_TRACE(s.level);
    indentLevel() = s.level;
    {
      detail::TraceScope scope(logger, "f()", "");
      // From -1 the level inside is 0, and from -3 also 0, while 5 gives 6. A negative start isn't
      // restored afterwards: it ends at 0, since leaving can't lower the level further.
      EXPECT_EQ(indentLevel(), s.inside);
    }
    EXPECT_EQ(indentLevel(), s.after);
  }
  // Exits outnumbering entries on this thread: another user lowered the level meanwhile.
  indentLevel() = 0;
  {
    detail::TraceScope outer(logger, "outer()", "");
    detail::TraceScope inner(logger, "inner()", "");
    // Two scopes are open and the level should be 2. Setting it to 0 means both exits lower a
    // level that is already at the bottom; without a limit it would end at -2.
    indentLevel() = 0;
  }
  EXPECT_EQ(indentLevel(), 0);
}

// The filter refuses only 64, so entries are recorded and exits are not. Lowering the level must
// not depend on the exit record getting through.
TEST_F(DiagnosticLogTest, CoreFilterRefusingExitKeepsEntriesAndRestoresIndentation) {
  LogCapture capture(32 | 64, [](int severity) { return severity != 64; });
  // Starts above zero to show that the scopes return to the level they found and don't just reset
  // it.
  indentLevel() = 2;
  {
    detail::TraceScope outer(logger, "outer()", "");
    detail::TraceScope inner(logger, "inner()", "");
  }
  EXPECT_EQ(indentLevel(), 2);
  const std::vector<TraceRecord> expected = {{32, "outer()", 2}, {32, "inner()", 3}};
  EXPECT_EQ(traceOf(capture), expected);
}

TEST_F(DiagnosticLogTest, TraceScopeDecidesAtEntryOnly) {
  {
    // Entry disabled: no records, no indentation, even though 64 is enabled.
    LogCapture capture(64);
    {
      // The entry severity 32 isn't in the mask, so the scope stays inactive for its whole life.
      detail::TraceScope scope(logger, "f()", "");
      EXPECT_EQ(indentLevel(), 0);
    }
    EXPECT_EQ(capture.size(), 0u);
  }
  {
    // Entry enabled: the exit record follows even after the mask dropped both bits.
    LogCapture capture(32);
    {
      detail::TraceScope scope(logger, "f()", "");
      // The capture still receives the exit with an empty mask, so the mask matters only where the
      // logging code asks about it, and a scope asks once, on entry. Otherwise an entry could stay
      // without its exit.
      capture.setEnabledSeverities(0);
    }
    const std::vector<TraceRecord> expected = {{32, "f()", 0}, {64, "f()", 0}};
    EXPECT_EQ(traceOf(capture), expected);
    EXPECT_EQ(indentLevel(), 0);
  }
}

class FastLogEventTest : public ::testing::Test {
 protected:
  // The words are atomics, so they are read with load() even where only one thread is running.
  std::uint64_t word(std::size_t entry, std::size_t index) const { return fast->ring[entry].words[index].load(); }
  // The first three words of an entry hold the address of a name, not its text, so names passed to
  // fastLogEvent must stay alive as long as the ring is read.
  static std::uint64_t address(const char* text) { return reinterpret_cast<std::uintptr_t>(text); }

  // A new logger for each test, so the counter and entries start at zero, which the tests below
  // rely on.
  std::unique_ptr<FastLogger> fast = std::make_unique<FastLogger>();
};

// Named constants instead of repeated literals, because the tests compare addresses and two equal
// literals need not share one.
constexpr const char* className = "SerializationStream";
constexpr const char* writeMessageName = "writeMessage";
constexpr const char* writeEnvelopeName = "writeEnvelope";
constexpr const char* kindTransport = "TransportException";
constexpr const char* kindStd = "std::exception";

TEST_F(FastLogEventTest, StoresTheFourWordsInTheClaimedEntry) {
  // Starting at 5 shows that the event goes to the entry the counter names, and that the counter
  // then moves on to 6.
  fast->counter = 5;
  detail::fastLogEvent(fast.get(), className, writeMessageName, kindTransport, "no serializer");
  EXPECT_EQ(fast->counter.load(), 6u);
  EXPECT_EQ(word(5, 0), address(className));
  EXPECT_EQ(word(5, 1), address(writeMessageName));
  EXPECT_EQ(word(5, 2), address(kindTransport));
  // Unlike the names, the event's text is looked up through savedText from the fourth word, so it
  // is compared by content and not by address.
  EXPECT_EQ(fast->savedText(word(5, 3)), "no serializer");
}

TEST_F(FastLogEventTest, RingWrapsAt1024AndTheLaterEventReplacesTheEarlier) {
  // The first event takes entry 1020. The 1023 fillers take 1021 to 1023 and then 0 to 1019, so
  // the next count, 2044, falls on 2044 - 1024 = 1020 again.
  fast->counter = 1020;
  detail::fastLogEvent(fast.get(), className, writeMessageName, kindTransport, "first");
  for (int i = 0; i < 1023; ++i) {
    detail::fastLogEvent(fast.get(), className, writeMessageName, kindTransport, "filler");
  }
  // Checked before the last event to show that a full ring minus one leaves the first entry
  // untouched.
  EXPECT_EQ(word(1020, 1), address(writeMessageName));
  detail::fastLogEvent(fast.get(), className, writeEnvelopeName, kindStd, "second");
  // 1 + 1023 + 1 events make 1025. The counter itself isn't wrapped and goes on to 2045; only the
  // entry index is.
  EXPECT_EQ(fast->counter.load(), 1020u + 1025u);
  EXPECT_EQ(word(1020, 1), address(writeEnvelopeName));
  EXPECT_EQ(word(1020, 2), address(kindStd));
  EXPECT_EQ(fast->savedText(word(1020, 3)), "second");
}

// A call that is refused must not claim an entry either, so the counter stays at 0 and no empty
// slot appears in the ring.
TEST_F(FastLogEventTest, MissingNamesOrLoggerRecordNoEntry) {
  detail::fastLogEvent(nullptr, className, writeMessageName, kindTransport, "ignored");
  detail::fastLogEvent(fast.get(), nullptr, writeMessageName, kindTransport, "no class");
  detail::fastLogEvent(fast.get(), className, nullptr, kindTransport, "no function");
  EXPECT_EQ(fast->counter.load(), 0u);
  EXPECT_EQ(word(0, 0), 0u);
}

TEST_F(FastLogEventTest, ConcurrentWritersEachClaimTheirOwnEntry) {
  // 8 threads of 100 events make 800, fewer than the 1024 entries, so nothing is overwritten and
  // each event can be found.
  constexpr int threads = 8;
  constexpr int perThread = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([this] {
      for (int i = 0; i < perThread; ++i) {
        detail::fastLogEvent(fast.get(), className, writeMessageName, kindStd, "x");
      }
    });
  }
  // Joined before the ring is read, so all writes are finished.
  for (auto& w : writers) w.join();
  EXPECT_EQ(fast->counter.load(), static_cast<std::uint64_t>(threads * perThread));
  for (int e = 0; e < threads * perThread; ++e) {
    // If two threads had claimed the same entry, one of the first 800 would still be empty and
    // fail here, with its index printed.
    EXPECT_EQ(word(e, 0), address(className)) << e;
  }
}

}  // namespace
