/*
 * Builds one frame for a run of stored JSON texts, joining them with commas inside a fixed batch
 * envelope.
 */
#include "deploy/log_batch.h"

namespace qx::deploy {

namespace {
constexpr std::string_view kPrefix = R"({"type":"batch","messages":[)";
constexpr std::string_view kSuffix = "]}";
} // namespace

std::string next_batch_frame(const std::vector<std::string>& history, std::size_t from,
                             std::size_t to, std::size_t& next) {
    // Messages are JSON texts already: the frame only puts them side by side.
    std::size_t end = from + 1;
    std::size_t bytes = history[from].size();
    while (end < to && end - from < kBatchMaxMessages &&
           bytes + history[end].size() + 1 <= kBatchMaxBytes) {
        bytes += history[end].size() + 1;
        ++end;
    }
    next = end;
    if (end - from == 1) return history[from];
    std::string frame;
    frame.reserve(kPrefix.size() + bytes + kSuffix.size());
    frame += kPrefix;
    for (std::size_t i = from; i < end; ++i) {
        if (i != from) frame += ',';
        frame += history[i];
    }
    frame += kSuffix;
    return frame;
}

} // namespace qx::deploy
