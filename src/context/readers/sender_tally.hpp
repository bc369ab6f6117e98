#pragma once
// Received lines or messages counted per sender, for the mail readers that
// name the counterpart after the sender who wrote most of the other side's
// text. A tie goes to the sender counted first, that is the one met first
// in the thread, so the same page always names the same counterpart.
// A plain value; any thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::context::readers {

class SenderTally {
public:
    void count(const std::string& sender) {
        const auto [it, inserted] = index_.try_emplace(sender, counts_.size());
        if (inserted) counts_.emplace_back(sender, 0);
        ++counts_[it->second].second;
    }

    // The sender with the highest count, on a tie the first counted; none
    // when nobody was counted.
    std::optional<std::string> leader() const {
        const std::pair<std::string, int>* best = nullptr;
        for (const auto& entry : counts_) {
            if (!best || entry.second > best->second) best = &entry;
        }
        if (!best) return std::nullopt;
        return best->first;
    }

private:
    std::map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, int>> counts_;  // in the order first counted
};

}  // namespace quor::context::readers
