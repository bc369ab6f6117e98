/*
 * Keeps clipboard contents in memory. A PasteboardItem is an ordered list of type and bytes pairs,
 * and the shared Pasteboard holds a list of items behind a mutex. Writes pass through
 * refusesThisWrite, which tests steer with setRefusesWrites and refuseWrite, and only
 * clearContents advances the change count. Reads copy data out under the lock.
 */
#include "platform/pasteboard/pasteboard.hpp"

#include <algorithm>

namespace quor::platform::pasteboard {

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> out;
    for (const auto& [type, data] : entries_) out.push_back(type);
    return out;
}

std::optional<Data> PasteboardItem::dataForType(const std::string& type) const {
    for (const auto& [t, data] : entries_) {
        if (t == type) return data;
    }
    return std::nullopt;
}

// An existing type is overwritten in place, keeping its position in types(); a new type is
// appended. Always returns true.
bool PasteboardItem::setDataForType(Data data, const std::string& type) {
    for (auto& [t, d] : entries_) {
        if (t == type) {
            d = std::move(data);
            return true;
        }
    }
    entries_.emplace_back(type, std::move(data));
    return true;
}

std::optional<std::string> PasteboardItem::stringForType(const std::string& type) const {
    auto data = dataForType(type);
    if (!data) return std::nullopt;
    // The bytes are copied as they are, with no check of their encoding.
    return std::string(data->begin(), data->end());
}

bool PasteboardItem::setStringForType(const std::string& string, const std::string& type) {
    return setDataForType(Data(string.begin(), string.end()), type);
}

Pasteboard& Pasteboard::general() {
    static Pasteboard p;
    return p;
}

std::int64_t Pasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::int64_t Pasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    items_.clear();
    // The count goes up only here; writes after a clear leave it alone.
    return ++changeCount_;
}

bool Pasteboard::refusesThisWrite() {
    // Called with the lock held. A countdown from refuseWrite refuses exactly one write: after
    // refuseWrite(3) the first two writes pass, the third brings it to 0 and is refused, and later
    // writes fall back to refusesWrites_. The countdown is spent even while refusesWrites_ is set.
    if (writesBeforeRefusal_ > 0 && --writesBeforeRefusal_ == 0) return true;
    return refusesWrites_;
}

bool Pasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
    std::lock_guard lock(mutex_);
    if (refusesThisWrite()) return false;
    // Appends to what is already there; clearing first is up to the caller.
    items_.insert(items_.end(), items.begin(), items.end());
    return true;
}

std::vector<PasteboardItem> Pasteboard::pasteboardItems() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<std::string> Pasteboard::types() const {
    std::lock_guard lock(mutex_);
    // Returns only the first item's types, in the order they were set.
    return items_.empty() ? std::vector<std::string>{} : items_.front().types();
}

std::optional<Data> Pasteboard::dataForType(const std::string& type) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        // Items are searched in order, and the first one holding the type wins.
        if (auto d = item.dataForType(type)) return d;
    }
    return std::nullopt;
}

std::optional<std::string> Pasteboard::stringForType(const std::string& type) const {
    // Takes no lock itself: dataForType locks, and locking here as well would lock the mutex
    // twice.
    auto d = dataForType(type);
    if (!d) return std::nullopt;
    return std::string(d->begin(), d->end());
}

bool Pasteboard::setDataForType(Data data, const std::string& type) {
    std::lock_guard lock(mutex_);
    if (refusesThisWrite()) return false;
    // With no items, an empty one is made so the data has somewhere to go; the write always lands
    // in the first item.
    if (items_.empty()) items_.emplace_back();
    return items_.front().setDataForType(std::move(data), type);
}

bool Pasteboard::setStringForType(const std::string& string, const std::string& type) {
    return setDataForType(Data(string.begin(), string.end()), type);
}

void Pasteboard::setRefusesWrites(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesWrites_ = refuses;
}

void Pasteboard::refuseWrite(std::int64_t nth) {
    std::lock_guard lock(mutex_);
    // A count of zero or less turns the countdown off.
    writesBeforeRefusal_ = std::max<std::int64_t>(nth, 0);
}

void Pasteboard::resetForTesting() {
    std::lock_guard lock(mutex_);
    items_.clear();
    changeCount_ = 0;
    refusesWrites_ = false;
    writesBeforeRefusal_ = 0;
}

}  // namespace quor::platform::pasteboard
