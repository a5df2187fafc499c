// Time zones of R's POSIXct columns: the UTC offset of a zone at an instant, from the system's
// zone database (TZif files in $TZDIR, else /usr/share/zoneinfo), read by our own code so that
// the process's TZ is never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr {

class RTimeZone {
public:
    // The zone of that name, or null when the name is refused (empty, absolute, "..", characters
    // outside a zone name) or no readable TZif file holds it.
    static std::unique_ptr<RTimeZone> load(const std::string &name);
    // Builds a zone from the bytes of a TZif file; null when they are not one.
    static std::unique_ptr<RTimeZone> parse(const std::string &bytes);
    // True for names whose offset is always 0: "UTC", "GMT", the Etc zones and the empty name.
    static bool is_universal(const std::string &name);

    // Seconds east of UTC at the UTC instant (seconds since 1970-01-01).
    int32_t offset_at(int64_t utc_seconds) const;

private:
    std::vector<int64_t> transitions_;   // UTC seconds, ascending
    std::vector<int32_t> offsets_;       // the offset from each transition on
    int32_t initial_offset_ = 0;         // before the first transition
    // The footer's rule for instants after the last transition (M-form rules only).
    bool has_rule_ = false;
    int32_t std_offset_ = 0;
    int32_t dst_offset_ = 0;
    bool has_dst_ = false;
    struct Rule {
        int month = 0, week = 0, weekday = 0;
        int32_t time = 7200;  // seconds after local midnight
    } start_, end_;

    bool parse_footer(const std::string &footer);
    int64_t rule_instant(int year, const Rule &rule, int32_t offset_before) const;
};

}  // namespace kr
