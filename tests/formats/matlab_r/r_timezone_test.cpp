// Zone offsets from TZif files: names that are refused, the offsets of a zone of the system's
// database before, inside and after its transitions, and damaged files.
#include "formats/matlab_r/r_timezone.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "support/file_contents.h"

namespace kr {
namespace {

TEST(RTimeZone, NamesThatAreRefused) {
    for (const char *name : {"", "/etc/passwd", "../../etc/passwd", "Europe/../../x", "Europe/Oslo;rm", "No/Such_Zone"})
        EXPECT_EQ(RTimeZone::load(name), nullptr) << name;
    EXPECT_TRUE(RTimeZone::is_universal("Etc/GMT"));
    EXPECT_TRUE(RTimeZone::is_universal("Etc/GMT-0"));
    EXPECT_FALSE(RTimeZone::is_universal("Etc/GMT+5"));
    EXPECT_FALSE(RTimeZone::is_universal("Europe/Oslo"));
}

// The Etc zones of whole hours count west of UTC, with or without the zone database.
TEST(RTimeZone, EtcHourZonesCountWest) {
    for (const auto &[name, offset] : {std::pair{"Etc/GMT+5", -18000}, {"Etc/GMT-12", 43200}, {"Etc/GMT+12", -43200}}) {
        auto zone = RTimeZone::load(name);
        ASSERT_NE(zone, nullptr) << name;
        EXPECT_EQ(zone->offset_at(0), offset) << name;
        EXPECT_EQ(zone->offset_at(1700000000), offset) << name;
    }
    EXPECT_EQ(RTimeZone::load("Etc/GMT+15"), nullptr);
}

TEST(RTimeZone, OsloOffsets) {
    auto zone = RTimeZone::load("Europe/Oslo");
    if (zone == nullptr) GTEST_SKIP() << "no zone database";
    EXPECT_EQ(zone->offset_at(1625137200), 7200);   // 2021-07-01 11:00 UTC, summer time
    EXPECT_EQ(zone->offset_at(1610712000), 3600);   // 2021-01-15 12:00 UTC
    EXPECT_EQ(zone->offset_at(2540372400), 7200);   // 2050-07-01, after the table: the rule
    EXPECT_EQ(zone->offset_at(2526843600), 3600);   // 2050-01-24
    EXPECT_EQ(zone->offset_at(-2519078400), 2580);  // 1890: local mean time, 0:43
}

TEST(RTimeZone, DamagedFilesAreRefusedOrRead) {
    const std::string bytes = test::read_file("/usr/share/zoneinfo/Europe/Oslo");
    if (bytes.empty()) GTEST_SKIP() << "no zone database";
    ASSERT_NE(RTimeZone::parse(bytes), nullptr);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        auto zone = RTimeZone::parse(bytes.substr(0, cut));
        if (zone != nullptr) zone->offset_at(0);
    }
    std::string scrambled = bytes;
    for (size_t k = 20; k < 44; ++k) scrambled[k] = '\xff';
    EXPECT_EQ(RTimeZone::parse(scrambled), nullptr);
}

}  // namespace
}  // namespace kr
