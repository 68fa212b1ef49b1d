/*
 * Checks the serializer registry with its builder, the printed form of the session side, and the
 * ring of saved log texts. The registry tests follow one path: entries go into a builder, build()
 * gives the registry, and a lookup by type or tag gives a position that at() turns into the
 * serializer. Each of these tests uses its own builder, and the ring test its own FastLog; only
 * the last test touches the process-wide logger.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeindex>

#include "interfaces/common/fast_logger.h"
#include "interfaces/common/registry.h"
#include "interfaces/common/session_type.h"

namespace {

using orvell::zentari::common::logging::FastLog;
using orvell::zentari::common::logging::FastLogger;
using orvell::zentari::common::serialization::RegistryBuilder;
using orvell::zentari::common::serialization::SerializationContext;
using orvell::zentari::common::serialization::SerializerBase;
using orvell::zentari::common::session::SessionType;

// Ping and Pong serve only as two distinct type keys.
struct Ping {};
struct Pong {};

// Every call makes a new object, so two serializers with equal tag and type can still be told
// apart by pointer.
std::shared_ptr<SerializerBase> serializerFor(const std::string& tag, const std::type_info& type) {
  return std::make_shared<SerializerBase>(tag, type, SerializationContext(false, 0));
}

TEST(Registry, FindsEntriesByTypeAndByTag) {
  auto ping = serializerFor("ping", typeid(Ping));
  auto registry = RegistryBuilder("soft")
                      .protocol("p1")
                      .protocol("p2")
                      .add(ping)
                      .addUnder(typeid(Pong), "", nullptr)  // empty entry, no tag key
                      .build();

  ASSERT_TRUE(registry->findType(typeid(Ping)).has_value());
  EXPECT_EQ(registry->at(*registry->findType(typeid(Ping))), ping);
  ASSERT_TRUE(registry->findTag("ping").has_value());
  EXPECT_EQ(registry->at(*registry->findTag("ping")), ping);

  ASSERT_TRUE(registry->findType(typeid(Pong)).has_value());
  // A found type doesn't promise a serializer: an entry added with nullptr is found and yields
  // nullptr.
  EXPECT_EQ(registry->at(*registry->findType(typeid(Pong))), nullptr);
  EXPECT_FALSE(registry->findTag("").has_value());
  EXPECT_FALSE(registry->findTag("pong").has_value());
  EXPECT_FALSE(registry->findType(typeid(int)).has_value());

  EXPECT_EQ(registry->softwareName(), "soft");
  EXPECT_EQ(registry->protocols(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(registry->serializers().size(), 2u);
  // Two entries take positions 0 and 1, so 2 is the first one out of range.
  EXPECT_THROW(registry->at(2), std::out_of_range);
}

TEST(Registry, BuilderRejectsAnEmptySerializerAndLaterRegistrationsWin) {
  RegistryBuilder builder;
  // The refusal leaves the builder usable, as the registrations below go through the same one.
  EXPECT_THROW(builder.add(nullptr), std::invalid_argument);
  auto first = serializerFor("ping", typeid(Ping));
  auto second = serializerFor("ping", typeid(Ping));
  auto registry = builder.add(first).add(second).build();
  EXPECT_EQ(registry->at(*registry->findTag("ping")), second);
  EXPECT_EQ(registry->at(*registry->findType(typeid(Ping))), second);
}

// A reader picks a serializer by tag alone, so a tag names one type; one type may still
// read under several tags (a renamed type keeping its old one).
TEST(Registry, BuilderRefusesATagOfTwoTypesAndAnEmptyTag) {
  struct Case {
    const char* name;
    std::shared_ptr<SerializerBase> first;
    std::shared_ptr<SerializerBase> second;
    const char* error;  // nullptr: accepted
  };
  // The expected messages are compared in full, including how the type names are spelled, so a
  // toolchain that prints the anonymous namespace differently fails these rows.
  const Case cases[] = {
      {"two types under one tag", serializerFor("ping", typeid(Ping)), serializerFor("ping", typeid(Pong)),
       "RegistryBuilder: tag \"ping\" is already registered for (anonymous namespace)::Ping, refused for "
       "(anonymous namespace)::Pong"},
      {"an empty tag", serializerFor("ping", typeid(Ping)), serializerFor("", typeid(Pong)),
       "RegistryBuilder::add: the serializer of (anonymous namespace)::Pong has an empty tag"},
      {"one type under two tags", serializerFor("ping-v1", typeid(Ping)), serializerFor("ping", typeid(Ping)), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryBuilder builder;
    builder.add(c.first);
    if (c.error != nullptr) {
      try {
        builder.add(c.second);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), c.error);
      }
      // The refused entry left nothing behind.
      const auto registry = builder.build();
      EXPECT_EQ(registry->serializers().size(), 1u);
      EXPECT_EQ(registry->at(*registry->findTag(c.first->tag())), c.first);
      // In both refused rows the second serializer is for Pong, so a type key left behind by the
      // refusal would show here.
      EXPECT_FALSE(registry->findType(typeid(Pong)).has_value());
    } else {
      const auto registry = builder.add(c.second).build();
      EXPECT_EQ(registry->at(*registry->findTag(c.first->tag())), c.first);  // the old tag still reads
      EXPECT_EQ(registry->at(*registry->findTag(c.second->tag())), c.second);
      EXPECT_EQ(registry->at(*registry->findType(typeid(Ping))), c.second);  // the latest tag is written
    }
  }
  // Explicit keys follow the same rule for a tag; an empty one there still means no tag key.
  RegistryBuilder explicitKeys;
  explicitKeys.addUnder(typeid(Ping), "ping", nullptr).addUnder(typeid(Pong), "", nullptr);
  // Refused although the entries hold no serializer at all: the conflict is between the type keys
  // given for one tag.
  EXPECT_THROW(explicitKeys.addUnder(typeid(Pong), "ping", nullptr), std::invalid_argument);
}

TEST(SessionType, PrintsItsSide) {
  struct Case {
    SessionType type;
    const char* text;
  };
  // A value outside the enumeration prints as its number.
  for (const Case& c : {Case{SessionType::Client, "Client"}, Case{SessionType::Server, "Server"},
                        Case{static_cast<SessionType>(7), "7"}}) {
    std::ostringstream os;
    os << c.type;
    EXPECT_EQ(os.str(), c.text);
  }
  EXPECT_EQ(static_cast<int>(SessionType::Client), 0);
}

TEST(FastLog, SavedTextsAreFoundUntilTheRingOverwritesThem) {
  FastLog log;
  const auto first = log.save("first");
  const auto second = log.save("second");
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(log.savedText(first), "first");
  EXPECT_EQ(log.savedText(second), "second");
  // An identifier beyond the last one saved gives an empty text, not an error.
  EXPECT_EQ(log.savedText(second + 1), "");

  // With the two texts above, this makes ringSize + 1 saves, one more than the ring holds, so only
  // the oldest is lost. A ring of 4 would get 3 fillers, 5 texts in all: "first" is overwritten
  // and "second" is the oldest left.
  for (std::size_t i = 0; i < FastLog::ringSize - 1; ++i) log.save("filler");
  EXPECT_EQ(log.savedText(first), "");
  EXPECT_EQ(log.savedText(second), "second");
}

TEST(FastLogger, InstanceIsProcessWide) {
  EXPECT_NE(FastLogger::instance(), nullptr);
  EXPECT_EQ(FastLogger::instance(), FastLogger::instance());
}

}  // namespace
