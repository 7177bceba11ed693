// Batched frames of a deployment's log stream, for clients that ask for them: consecutive
// messages that are ready at the same moment go out as one frame
//   {"type":"batch","messages":[<message>,<message>,...]}
// which a browser parses and dispatches at a fraction of the cost of one frame each. A
// lone message is sent as itself, so a trickle looks exactly as it does unbatched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qx::deploy {

// At most this many messages, and about this many bytes, in one frame.
inline constexpr std::size_t kBatchMaxMessages = 1000;
inline constexpr std::size_t kBatchMaxBytes = 64 * 1024;

// The frame for the messages from `history[from]` on, before `to`: as many as fit the
// limits (always at least one). Sets `next` to the first message not included.
std::string next_batch_frame(const std::vector<std::string>& history, std::size_t from,
                             std::size_t to, std::size_t& next);

} // namespace qx::deploy
