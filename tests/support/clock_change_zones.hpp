#pragma once
// The days on which a daylight-saving change skips local midnight, so the
// day starts at 01:00, and one zone where nothing is special: the table that
// the date tests of the statistics and the calendar run over.

namespace quor::testing {

struct ZoneDay {
    const char* zone;
    int year;
    int month;
    int day;
};

inline constexpr ZoneDay kSkippedMidnightDays[] = {
    {"America/Havana", 2024, 3, 10},   {"Asia/Beirut", 2024, 3, 31},
    {"America/Santiago", 2024, 9, 8},  {"America/Asuncion", 2023, 10, 1},
    {"America/Sao_Paulo", 2018, 11, 4},
    {"Asia/Tokyo", 2024, 3, 10},  // no clock change at all
};

}  // namespace quor::testing
