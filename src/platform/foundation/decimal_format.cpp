/*
 * Formats whole numbers with the locale's grouping separators, using an ICU NumberFormat held
 * behind the pimpl. shared() builds one formatter on first use and keeps it in a function-local
 * slot. Its locale is the one stored by resetSharedForTesting, or else ICU's default locale.
 * Resetting empties the slot, so the next shared() rebuilds with the new locale. When ICU cannot
 * create a format, or returns empty text, string() falls back to std::to_string.
 */
#include "platform/foundation/decimal_format.hpp"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace quor::platform::foundation {

struct DecimalFormatter::Impl {
    std::unique_ptr<icu::NumberFormat> format;
};

namespace {

std::unique_ptr<DecimalFormatter>& sharedSlot() {
    static std::unique_ptr<DecimalFormatter> formatter;
    return formatter;
}

std::optional<std::string>& sharedLocale() {
    static std::optional<std::string> locale;
    return locale;
}

}  // namespace

const DecimalFormatter& DecimalFormatter::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<DecimalFormatter>(sharedLocale().value_or(icu::Locale::getDefault().getName()));
    return *slot;
}

void DecimalFormatter::resetSharedForTesting(std::optional<std::string> localeName) {
    sharedSlot().reset();
    sharedLocale() = std::move(localeName);
}

DecimalFormatter::DecimalFormatter(const std::string& localeName) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->format.reset(icu::NumberFormat::createInstance(icu::Locale(localeName.c_str()), status));
    // A failed status discards whatever ICU returned, so string() finds a null format and writes
    // plain digits.
    if (U_FAILURE(status)) impl_->format.reset();
    if (impl_->format) impl_->format->setGroupingUsed(true);
}

DecimalFormatter::~DecimalFormatter() = default;

std::string DecimalFormatter::string(std::int64_t value) const {
    if (!impl_->format) return std::to_string(value);
    icu::UnicodeString text;
    impl_->format->format(static_cast<int64_t>(value), text);
    std::string out;
    text.toUTF8String(out);
    return out.empty() ? std::to_string(value) : out;
}

}  // namespace quor::platform::foundation
