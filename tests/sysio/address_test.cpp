// Dotted quads as the receiver's --listen and the Peer's listen_for_clients
// take them, and addresses as report lines show them.
#include "sysio/address.h"
#include "outcome_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace sysio_test {
namespace {

struct AddressCase {
    const char* text;
    std::uint32_t address;  // in host order
};

class ParseIpv4Test : public testing::TestWithParam<AddressCase> {};

TEST_P(ParseIpv4Test, ReadsADottedQuad) {
    const auto parsed = sysio::parse_ipv4(GetParam().text);
    // Stops the case here on a refusal, so that the value is compared only after a successful
    // parse.
    ASSERT_TRUE(parsed.ok()) << text_of(parsed.error);
    EXPECT_EQ(parsed.value, GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Good, ParseIpv4Test,
                         testing::Values(AddressCase{"127.0.0.1", 0x7f000001},
                                         AddressCase{"0.0.0.0", 0},
                                         AddressCase{"255.255.255.255", 0xffffffff},
                                         AddressCase{"10.1.2.3", 0x0a010203},
                                         AddressCase{"192.168.0.10", 0xc0a8000a}));

class RefusedIpv4Test : public testing::TestWithParam<const char*> {};

// inet_pton answers malformed text with 0 and leaves errno alone, so the EINVAL expected here has
// to be supplied by parse_ipv4.
TEST_P(RefusedIpv4Test, IsEinvalOfInetPton) {
    EXPECT_EQ(text_of(sysio::parse_ipv4(GetParam()).error), "inet_pton: EINVAL");
}

INSTANTIATE_TEST_SUITE_P(Bad, RefusedIpv4Test,
                         testing::Values("", "localhost", "1.2.3", "1.2.3.4.5", "256.0.0.1",
                                         "1.2.3.-4", "01.2.3.4", "0x7f.0.0.1", " 1.2.3.4",
                                         "1.2.3.4 ", "1.2.3.4:80", "1..2.3", "::1"));

// The address and port are in host order; the test turns them into a socket address before asking
// for the text.
struct EndpointCase {
    std::uint32_t address;
    std::uint16_t port;
    const char* text;
};

class EndpointTextTest : public testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTextTest, IsTheAddressAndThePort) {
    const EndpointCase& c = GetParam();
    // Making a std::string compares characters rather than pointers, and copies the text while the
    // temporary result still exists.
    EXPECT_EQ(std::string(sysio::endpoint_text(sysio::ipv4(c.address, c.port)).text), c.text);
}

// The longest text fills the area to its last byte.
INSTANTIATE_TEST_SUITE_P(Texts, EndpointTextTest,
                         testing::Values(EndpointCase{0x7f000001, 7010, "127.0.0.1:7010"},
                                         EndpointCase{0, 0, "0.0.0.0:0"},
                                         EndpointCase{0xffffffff, 65535, "255.255.255.255:65535"},
                                         EndpointCase{0x0a000102, 80, "10.0.1.2:80"}));

// Looks at the bytes as they lie in memory, so the check means the same on a host of either byte
// order.
TEST(Ipv4Test, PutsAddressAndPortInNetworkOrder) {
    const sockaddr_in made = sysio::ipv4(0x7f000001, 7022);
    EXPECT_EQ(made.sin_family, AF_INET);
    const unsigned char* address = reinterpret_cast<const unsigned char*>(&made.sin_addr);
    const unsigned char* port = reinterpret_cast<const unsigned char*>(&made.sin_port);
    EXPECT_EQ((std::array<int, 4>{address[0], address[1], address[2], address[3]}),
              (std::array<int, 4>{127, 0, 0, 1}));
    // 7022 is 27 * 256 + 110, so the bytes must be 27 and then 110.
    EXPECT_EQ((std::array<int, 2>{port[0], port[1]}), (std::array<int, 2>{7022 >> 8, 7022 & 0xff}));
}

}  // namespace
}  // namespace sysio_test
