/*
 * Pins the exact XML text of three record types, first freshly built and then with fields
 * assigned. Whole strings are compared, so the order of elements, the indentation and the form of
 * empty tags are all part of what must not change.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "elements/element_test_util.hpp"
#include "ostrel/voru/dvoru/voru_launch.hpp"
#include "ostrel/voru/voru_init_info.hpp"
#include "ostrel/voru/voru_live.hpp"

namespace ostrel {
namespace {

using testing::body_of;

const char* const kEmptyImage = "  <image>\n    <name/>\n    <directory/>\n  </image>\n";

TEST(VoruRecords, FreshXml) {
  // Checked at compile time: making one of these constructors available breaks the build, not a
  // test run.
  static_assert(!std::is_constructible_v<VoruInitInfo, Mapping>);
  static_assert(!std::is_constructible_v<VoruLive, Mapping>);
  static_assert(!std::is_constructible_v<VoruLaunch, Value>);
  EXPECT_EQ(body_of(VoruInitInfo()), std::string("<initinfo>\n") + kEmptyImage +
                                        "  <appid/>\n  <options/>\n  <host/>\n  <path/>\n  <timeout/>\n"
                                        "  <logfile begin=\"0\" size=\"-1\"/>\n</initinfo>\n");
  EXPECT_EQ(body_of(VoruLive()), std::string("<vorulive>\n") + kEmptyImage +
                                     "  <appid/>\n  <options/>\n  <timeout/>\n  <device/>\n</vorulive>\n");
  EXPECT_EQ(body_of(VoruLaunch()),
            std::string("<vorulaunch>\n") + kEmptyImage + "  <options/>\n  <timeout/>\n</vorulaunch>\n");
  EXPECT_EQ(VoruLaunch().str(), "VoruLaunch");
}

TEST(VoruRecords, AssignedFields) {
  VoruInitInfo info;
  info.set("appid", 2048);
  // A field set to null vanishes from the output, while one left alone is written as an empty tag:
  // below, options is gone but host remains.
  info.set("options", nullptr);
  info.set("timeout", 30);
  auto image = std::make_shared<Image>(Mapping{{"name", "sim.img"}, {"directory", "/images"}});
  info.set("image", image);
  // The XML shows the last path component alone, server.log.
  info.logfile().set(field::filepath, "/var/log/voru/server.log");
  EXPECT_EQ(body_of(info),
            "<initinfo>\n  <image>\n    <name>sim.img</name>\n    <directory>/images</directory>\n  </image>\n"
            "  <appid>2048</appid>\n  <host/>\n  <path/>\n  <timeout>30</timeout>\n"
            "  <logfile begin=\"0\" size=\"-1\">server.log</logfile>\n</initinfo>\n");

  // Nested images must not be shared between instances.
  VoruLive a, b;
  a.image().set("name", "x");
  EXPECT_EQ(b.image().get("name"), Value(""));
}

}  // namespace
}  // namespace ostrel
