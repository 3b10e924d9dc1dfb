// The server addresses a user types: what is refused and why, and the usual form in
// which an accepted address is stored and shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/VX.ESD.KeyActions.h"
#include "plugin/VX.ESD.ServerChoice.h"

namespace {

const std::string kLabel63(63, 'a');
// 253 characters: three labels of 63 and one of 61, with dots between.
const std::string kName253 =
    kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + std::string(61, 'b');

struct AcceptedCase {
  std::string value;
  std::string text;  // as stored and shown
  std::string host;
  uint16_t port;
};

TEST(ServerChoice, TypedAddressesAreStoredAndShownInTheirUsualForm) {
  const AcceptedCase cases[] = {
      {"stage:5000", "stage:5000", "stage", 5000},
      {"Stage-PC.example.org:1", "Stage-PC.example.org:1", "Stage-PC.example.org", 1},
      {"stage.local.:65535", "stage.local.:65535", "stage.local.", 65535},
      {"123.example:80", "123.example:80", "123.example", 80},
      {"x1-2.y:80", "x1-2.y:80", "x1-2.y", 80},
      {"host:00080", "host:80", "host", 80},
      {"127.0.0.1:5000", "127.0.0.1:5000", "127.0.0.1", 5000},
      // Leading zeros are decimal, never octal.
      {"127.0.0.010:5000", "127.0.0.10:5000", "127.0.0.10", 5000},
      {"192.168.001.010:080", "192.168.1.10:80", "192.168.1.10", 80},
      {"127.000.0.010:5000", "127.0.0.10:5000", "127.0.0.10", 5000},
      {"[::1]:5000", "[::1]:5000", "::1", 5000},
      {"[FE80::0001]:443", "[fe80::1]:443", "fe80::1", 443},
      {"[::ffff:127.0.0.010]:1", "[::ffff:127.0.0.10]:1", "::ffff:127.0.0.10", 1},
      {kLabel63 + ":1", kLabel63 + ":1", kLabel63, 1},
      {kName253 + ":1", kName253 + ":1", kName253, 1},
      {kName253 + ".:1", kName253 + ".:1", kName253 + ".", 1},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.value);
    const vx::TvxServerValue read = vx::ReadServerValue(c.value);
    EXPECT_EQ(read.Error, "");
    ASSERT_TRUE(read.Typed);
    EXPECT_EQ(read.Text, c.text);
    EXPECT_EQ(read.Typed->Host, c.host);
    EXPECT_EQ(read.Typed->Port, c.port);
    // What is stored reads back as itself.
    EXPECT_EQ(vx::ReadServerValue(read.Text).Text, read.Text);
  }
}

struct RefusedCase {
  std::string value;
  std::string_view says;  // a part of the message for the user
};

TEST(ServerChoice, MalformedAddressesAreRefusedWithAReason) {
  const RefusedCase cases[] = {
      // Numbers the resolver would read as some address, but not this one.
      {"127.1:5000", "IPv4"},
      {"0x7f.0.0.1:5000", "IPv4"},
      {"2130706433:5000", "IPv4"},
      {"0x7f000001:5000", "IPv4"},
      {"127.0.0.0x1:5000", "IPv4"},
      {"127.0.0.256:5000", "IPv4"},
      {"1.2.3.4.5:5000", "IPv4"},
      {"1.2.3.4.:5000", "IPv4"},
      {"1..3.4:5000", "IPv4"},
      {"example.0x1:5000", "IPv4"},
      // Brackets hold IPv6 only.
      {"[:]:5000", "IPv6"},
      {"[1:2:3]:5000", "IPv6"},
      {"[zz::1]:5000", "IPv6"},
      {"[::1%1]:5000", "IPv6"},
      {"[::ffff:127.1]:5000", "IPv6"},
      {"[1.2.3.4]:5000", "IPv6"},
      {"[host]:5000", "IPv6"},
      {"[]:5000", "empty"},
      {"[::1]", "port"},
      {"[::1]5000", "port"},
      {"[::1:5000", "\"]\""},
      {"a:b:5000", "brackets"},
      // Host names: labels of 1 to 63 letters, digits and hyphens, 253 characters at most.
      {".:5000", "empty"},
      {"..:5000", "empty"},
      {"a..b:5000", "empty part"},
      {".a:5000", "empty part"},
      {"a.b..:5000", "empty part"},
      {"-:5000", "hyphen"},
      {"a-:5000", "hyphen"},
      {"a.-b.c:5000", "hyphen"},
      {kLabel63 + "a:5000", "63"},
      {kName253 + "c:5000", "253"},
      {"ho st:5000", "letters, digits"},
      {"host_1:5000", "letters, digits"},
      {"h\xC3\xB6st:5000", "letters, digits"},
      {":5000", "empty"},
      // Ports.
      {"host:", "port"},
      {"host:0", "port"},
      {"host:000", "port"},
      {"host:65536", "port"},
      {"host:99999", "port"},
      {"host:0065536", "port"},
      {"host:12ab", "port"},
      {"host:-1", "port"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.value);
    const vx::TvxServerValue read = vx::ReadServerValue(c.value);
    EXPECT_FALSE(read.Typed);
    EXPECT_NE(read.Error.find(c.says), std::string::npos) << read.Error;
  }
}

TEST(ServerChoice, AValueWithoutAPortIsADiscoveredServer) {
  for (const std::string_view value :
       {"stage", "127.0.0.1", "", "anything at all", "backup-pc", "nothing"}) {
    SCOPED_TRACE(value);
    const vx::TvxServerValue read = vx::ReadServerValue(value);
    EXPECT_FALSE(read.Typed);
    EXPECT_EQ(read.Error, "");
  }
}

// The one form in which the log, the state line, the inspector and the stored settings
// write an address, and which reads back as the same address.
TEST(ServerChoice, AddressesAreWrittenInOneFormThatReadsBack) {
  struct Case {
    std::string host;
    uint16_t port;
    std::string text;
  };
  const Case cases[] = {
      {"stage", 5000, "stage:5000"},
      {"stage.local.", 65535, "stage.local.:65535"},
      {"192.168.1.10", 80, "192.168.1.10:80"},
      {"::1", 1, "[::1]:1"},
      {"fe80::1", 443, "[fe80::1]:443"},
      {"::ffff:127.0.0.10", 5000, "[::ffff:127.0.0.10]:5000"},
      {kName253, 1, kName253 + ":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vx::FormatServerAddress(c.host, c.port), c.text);
    const vx::TvxServerValue read = vx::ReadServerValue(c.text);
    ASSERT_TRUE(read.Typed);
    EXPECT_EQ(read.Typed->Host, c.host);
    EXPECT_EQ(read.Typed->Port, c.port);
    EXPECT_EQ(read.Text, c.text);
  }
}

// What the inspector may store as a goto number, and what a press jumps to from stored
// settings, which may hold anything.
TEST(ServerChoice, GotoNumbersAreStoredAndTakenAsDecimalDigitsOnly) {
  struct Case {
    std::string_view text;
    bool storable;                   // within 1 to 2^31 - 1
    std::optional<uint32_t> number;  // what a press jumps to
  };
  const Case cases[] = {
      {"7", true, 7u},
      {"1", true, 1u},
      {"300", true, 300u},
      {"007", true, 7u},
      {"2147483647", true, 2147483647u},
      {"0", false, 0u},
      {"000", false, 0u},
      {"2147483648", false, 2147483648u},
      {"4294967295", false, 4294967295u},
      {"4294967296", false, std::nullopt},
      {"99999999999999999999", false, std::nullopt},
      {"", false, std::nullopt},
      {"-4", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"+7", false, std::nullopt},
      {" 5", false, std::nullopt},
      {"5 ", false, std::nullopt},
      {"1.5", false, std::nullopt},
      {"1e3", false, std::nullopt},
      {"0x10", false, std::nullopt},
      {"abc", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vx::IsStorableGotoNumber(c.text), c.storable);
    EXPECT_EQ(vx::ParseGotoNumber(c.text), c.number);
  }
}

}  // namespace
