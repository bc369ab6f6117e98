#pragma once
// The general pasteboard: items with typed data, strings, clearing and the
// change count. Strings are stored as UTF-8 data under kPasteboardTypeString.
// Safe from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::pasteboard {

using Data = std::vector<std::uint8_t>;

inline constexpr const char* kPasteboardTypeString = "public.utf8-plain-text";

// One item: an ordered set of types, each with its data.
class PasteboardItem {
public:
    std::vector<std::string> types() const;
    std::optional<Data> dataForType(const std::string& type) const;
    bool setDataForType(Data data, const std::string& type);
    std::optional<std::string> stringForType(const std::string& type) const;
    bool setStringForType(const std::string& string, const std::string& type);

    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;

private:
    std::vector<std::pair<std::string, Data>> entries_;
};

class Pasteboard {
public:
    static Pasteboard& general();

    std::int64_t changeCount() const;
    // Removes every item; returns the new change count.
    std::int64_t clearContents();
    // Adds the items after the ones already there. False when the desktop refuses.
    bool writeObjects(const std::vector<PasteboardItem>& items);
    // Copies of the items (none when empty).
    std::vector<PasteboardItem> pasteboardItems() const;
    std::vector<std::string> types() const;

    // The first item's data or string of that type.
    std::optional<Data> dataForType(const std::string& type) const;
    std::optional<std::string> stringForType(const std::string& type) const;
    // Sets the type on the first item (making one when there is none).
    bool setDataForType(Data data, const std::string& type);
    bool setStringForType(const std::string& string, const std::string& type);

    // The desktop's side: writes fail while set (the pasteboard refuses).
    void setRefusesWrites(bool refuses);
    // The desktop's side: only the `nth` write from now on fails (1: the
    // next one); the writes before and after it are taken. Both writing
    // calls count, clearing does not.
    void refuseWrite(std::int64_t nth);
    // An empty pasteboard with change count 0 (tests).
    void resetForTesting();

private:
    Pasteboard() = default;
    mutable std::mutex mutex_;
    std::vector<PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
    bool refusesWrites_ = false;
    std::int64_t writesBeforeRefusal_ = 0;  // 0: no single write is refused
    // Counts one write; true when the desktop refuses it. The caller holds the lock.
    bool refusesThisWrite();
};

}  // namespace quor::platform::pasteboard
