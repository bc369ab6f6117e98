#pragma once
// Whole numbers as the user reads them: the decimal style with the grouping
// separators of the process locale ("1,234,567" in English, "1.234.567" in
// German). One formatter is created on first use and shared; ICU does the
// formatting. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quor::platform::foundation {

class DecimalFormatter {
public:
    // The process locale's formatter.
    static const DecimalFormatter& shared();
    // The next `shared()` follows this locale (an ICU locale name such as
    // "de_DE"), or the process locale again when none (tests).
    static void resetSharedForTesting(std::optional<std::string> localeName = std::nullopt);

    explicit DecimalFormatter(const std::string& localeName);
    ~DecimalFormatter();
    DecimalFormatter(const DecimalFormatter&) = delete;
    DecimalFormatter& operator=(const DecimalFormatter&) = delete;

    // The grouped digits; the plain decimal digits when ICU gives no text.
    std::string string(std::int64_t value) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quor::platform::foundation
