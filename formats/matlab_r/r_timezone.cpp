// TZif files (RFC 8536): a header, the version-1 data with 32-bit times, for versions 2 and up a
// second header and the same data with 64-bit times, then a footer line with a POSIX TZ rule for
// the instants after the last transition.
#include "formats/matlab_r/r_timezone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kr {

namespace {

// The magic takes 4 bytes, the version 1, a reserved run 15 and the six counts 24, which makes 44.
constexpr size_t kHeaderSize = 44;
constexpr std::streamsize kMaxFile = 1 << 20;

uint32_t be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

int64_t be64(const unsigned char *p) {
    return static_cast<int64_t>(uint64_t{be32(p)} << 32 | be32(p + 4));
}

// The six counts stand in the order the header stores them, because read_counts fills them by
// position.
struct Counts {
    uint32_t isut, isstd, leap, time, type, chars;
    // Bytes of the data block with times of `width` bytes.
    uint64_t data_size(int width) const {
        // Each transition takes its time plus a one-byte type index, and each leap record its time
        // plus a four-byte correction. With width 8, 2 times, 2 types and 8 name bytes give 18 +
        // 12 + 8 = 38. The sum is made in 64 bits so that large counts can't wrap.
        return uint64_t{time} * (width + 1) + uint64_t{type} * 6 + chars + uint64_t{leap} * (width + 4) + isstd + isut;
    }
};

bool read_counts(const std::string &b, size_t at, Counts &c) {
    if (b.size() < at + kHeaderSize || b.compare(at, 4, "TZif") != 0) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(b.data()) + at + 20;
    c = {be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16), be32(p + 20)};
    // A transition names its type in one byte, so more than 256 types could not be reached. At
    // least one type is needed because parse takes the initial offset from type 0. The two
    // indicator arrays are either absent or hold one entry per type.
    return c.type > 0 && c.type <= 256 && c.time <= 100000 && c.chars <= 100000 && c.leap <= 100000 &&
           (c.isut == 0 || c.isut == c.type) && (c.isstd == 0 || c.isstd == c.type);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
    // The year is counted from March, so a leap day falls at the end of its year. January and
    // February belong to the year before: 1970-01-01 becomes year 1969, month index 10, day 306 of
    // that year, and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Plain division rounds toward zero. One second before 1970 must fall on day -1, not day 0, so
// inexact quotients of opposite signs go down by one.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The inverse of days_from_civil, kept only as far as the year. The March-based year goes up by
// one again for January and February.
int year_of(int64_t seconds) {
    int64_t z = floor_div(seconds, 86400) + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return static_cast<int>(yoe + era * 400 + (m <= 2));
}

// [+-]hh[:mm[:ss]] in seconds; the cursor moves past it. False when there is none.
bool parse_hms(const char *&p, int32_t &out) {
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int32_t parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        int32_t v = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 3) v = v * 10 + (*p++ - '0'), ++digits;
        parts[k] = v;
        if (k < 2 && *p == ':') ++p;
        else break;
    }
    // The sign covers minutes and seconds too: "-3:30" is -(10800 + 1800) = -12600.
    out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

// Moves the cursor past a zone abbreviation, either quoted in angle brackets, where digits and
// signs may occur, or at least three plain letters. The text itself is not kept, as only offsets
// matter here.
bool skip_name(const char *&p) {
    if (*p == '<') {
        while (*p != '\0' && *p != '>') ++p;
        if (*p != '>') return false;
        ++p;
        return true;
    }
    const char *start = p;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    return p - start >= 3;
}

// The Etc zones of whole hours, "Etc/GMT+5" and the like, count hours west of UTC: the offset in
// seconds east, or false for another name.
bool etc_hour_zone(const std::string &name, int32_t &offset) {
    // Nine or ten characters leave room for the sign and one or two digits.
    if (name.size() < 9 || name.size() > 10 || name.compare(0, 7, "Etc/GMT") != 0) return false;
    const char sign = name[7];
    if (sign != '+' && sign != '-') return false;
    int hours = 0;
    for (size_t k = 8; k < name.size(); ++k) {
        if (name[k] < '0' || name[k] > '9') return false;
        hours = hours * 10 + (name[k] - '0');
    }
    if (hours > 14) return false;
    // "Etc/GMT+5" gives -18000, five hours behind UTC.
    offset = (sign == '+' ? -3600 : 3600) * hours;
    return true;
}

}  // namespace

bool RTimeZone::is_universal(const std::string &name) {
    int32_t offset = 0;
    // Hour zones are decided first, since the "Etc/" prefix test below would otherwise take
    // "Etc/GMT+5" for UTC.
    if (etc_hour_zone(name, offset)) return offset == 0;
    return name.empty() || name == "UTC" || name == "GMT" || name.rfind("Etc/", 0) == 0 || name == "UCT" ||
           name == "Zulu" || name == "Universal";
}

std::unique_ptr<RTimeZone> RTimeZone::load(const std::string &name) {
    // These zones are built from the name alone, without reading a file. With no transitions,
    // offset_at answers from the initial offset.
    if (int32_t offset = 0; etc_hour_zone(name, offset)) {
        auto zone = std::make_unique<RTimeZone>();
        zone->initial_offset_ = offset;
        return zone;
    }
    // The name becomes part of a path, so absolute names, parent steps and characters outside the
    // set below are refused before the file system is touched.
    if (name.empty() || name.size() > 255 || name[0] == '/' || name.find("..") != std::string::npos) return nullptr;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-' && c != '+') return nullptr;
    const char *dir = std::getenv("TZDIR");
    const std::string folder = dir != nullptr && dir[0] != '\0' ? dir : "/usr/share/zoneinfo";
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) return nullptr;
    std::string bytes;
    // One byte more than the limit is asked for, so a file that is too large shows up as n >
    // kMaxFile. A shorter file sets the stream's fail state, which is why the count is tested and
    // not the stream.
    bytes.resize(static_cast<size_t>(kMaxFile) + 1);
    in.read(bytes.data(), kMaxFile + 1);
    const std::streamsize n = in.gcount();
    if (n <= 0 || n > kMaxFile) return nullptr;
    bytes.resize(static_cast<size_t>(n));
    return parse(bytes);
}

std::unique_ptr<RTimeZone> RTimeZone::parse(const std::string &b) {
    Counts c{};
    if (!read_counts(b, 0, c)) return nullptr;
    size_t at = kHeaderSize;
    int width = 4;
    const char version = b[4];
    // From version 2 on, the 32-bit block is only measured and skipped. The second header replaces
    // the counts, so everything below uses those of the 64-bit block.
    if (version >= '2') {
        const uint64_t skip = c.data_size(4);
        if (skip > b.size() - at) return nullptr;
        at += static_cast<size_t>(skip);
        if (!read_counts(b, at, c)) return nullptr;
        at += kHeaderSize;
        width = 8;
    }
    // This one check covers every read through p, types and infos below, so it has to come before
    // them.
    if (c.data_size(width) > b.size() - at) return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(b.data()) + at;
    const unsigned char *types = p + size_t{c.time} * width;
    const unsigned char *infos = types + c.time;

    auto zone = std::make_unique<RTimeZone>();
    std::vector<int32_t> type_offsets(c.type);
    // A type record has 6 bytes: the offset in seconds east of UTC, then a daylight flag and a
    // name index that are not read.
    for (uint32_t k = 0; k < c.type; ++k) type_offsets[k] = static_cast<int32_t>(be32(infos + 6 * k));
    zone->initial_offset_ = type_offsets[0];
    int64_t previous = INT64_MIN;
    for (uint32_t k = 0; k < c.time; ++k) {
        // The cast to a signed 32-bit value keeps times before 1970 negative when they are
        // widened.
        const int64_t t = width == 8 ? be64(p + 8 * size_t{k}) : static_cast<int32_t>(be32(p + 4 * size_t{k}));
        const unsigned index = types[k];
        // Times must rise strictly, because offset_at searches them by bisection. transitions_ and
        // offsets_ grow together and share their index.
        if (index >= c.type || t <= previous) return nullptr;
        previous = t;
        zone->transitions_.push_back(t);
        zone->offsets_.push_back(type_offsets[index]);
    }
    if (width == 8) {
        const size_t footer_at = at + static_cast<size_t>(c.data_size(8));
        if (footer_at < b.size() && b[footer_at] == '\n') {
            const size_t end = b.find('\n', footer_at + 1);
            // A footer that can't be read does not fail the load: has_rule_ stays false and the
            // last transition's offset holds from then on.
            if (end != std::string::npos) zone->has_rule_ = zone->parse_footer(b.substr(footer_at + 1, end - footer_at - 1));
        }
    }
    return zone;
}

bool RTimeZone::parse_footer(const std::string &footer) {
    const char *p = footer.c_str();
    int32_t west = 0;
    if (!skip_name(p) || !parse_hms(p, west)) return false;
    std_offset_ = -west;
    if (*p == '\0') return true;  // no daylight saving time
    if (!skip_name(p)) return false;
    dst_offset_ = std_offset_ + 3600;
    if (*p != ',') {
        if (!parse_hms(p, west)) return false;
        dst_offset_ = -west;
    }
    for (Rule *r : {&start_, &end_}) {
        if (*p++ != ',' || *p++ != 'M') return false;
        char *next = nullptr;
        r->month = static_cast<int>(std::strtol(p, &next, 10));
        if (*next != '.') return false;
        r->week = static_cast<int>(std::strtol(next + 1, &next, 10));
        if (*next != '.') return false;
        r->weekday = static_cast<int>(std::strtol(next + 1, &next, 10));
        p = next;
        // Without an explicit time the change comes at 02:00 local time.
        r->time = 7200;
        if (*p == '/') {
            ++p;
            if (!parse_hms(p, r->time)) return false;
        }
        if (r->month < 1 || r->month > 12 || r->week < 1 || r->week > 5 || r->weekday < 0 || r->weekday > 6) return false;
    }
    has_dst_ = true;
    return *p == '\0';
}

// The UTC instant of a rule's change in a year, the local clock running at offset_before.
int64_t RTimeZone::rule_instant(int year, const Rule &rule, int32_t offset_before) const {
    const int64_t first = days_from_civil(year, rule.month, 1);
    const int first_weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    // The first matching weekday of the month, then whole weeks on. For M3.2.0 in 2024, March 1 is
    // a Friday (5), so (0 - 5 + 7) % 7 = 2 leads to March 3 and one more week to March 10.
    int64_t day = first + (rule.weekday - first_weekday + 7) % 7 + 7 * (rule.week - 1);
    // Week 5 means the last such weekday, which may overshoot the month. For M10.5.0 in 2024 the
    // sum reaches day index 33 of 31, and one step back gives October 27.
    const int length = static_cast<int>(days_from_civil(year + (rule.month == 12), rule.month % 12 + 1, 1) - first);
    while (day - first >= length) day -= 7;
    return day * 86400 + rule.time - offset_before;
}

int32_t RTimeZone::offset_at(int64_t t) const {
    // Before the first transition the file's type 0 applies. A zone with no transitions at all
    // takes the footer's standard offset if its rule has no daylight time.
    if (transitions_.empty() || t < transitions_.front())
        return transitions_.empty() && has_rule_ && !has_dst_ ? std_offset_ : initial_offset_;
    if (t <= transitions_.back() || !has_rule_) {
        // upper_bound finds the first transition after t, so the entry before it is in force, and
        // a transition counts from its own second.
        const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), t);
        return offsets_[static_cast<size_t>(it - transitions_.begin()) - 1];
    }
    if (!has_dst_) return std_offset_;
    const int year = year_of(t + std_offset_);
    // Daylight time starts while standard time runs and ends while daylight time runs, hence the
    // different offsets.
    const int64_t start = rule_instant(year, start_, std_offset_);
    const int64_t end = rule_instant(year, end_, dst_offset_);
    // South of the equator the start falls later in the year than the end, so daylight time is
    // everything outside the span from end to start.
    const bool in_dst = start < end ? t >= start && t < end : !(t >= end && t < start);
    return in_dst ? dst_offset_ : std_offset_;
}

}  // namespace kr
