// A bootloader's text console: send a command, wait for the text that says it was taken.
#pragma once

#include <string>

#include "restore/profile.h"
#include "restore/serial_link.h"

namespace qx::restore {

// Sends `exchange.send`, then reads until `exchange.expect` has arrived; returns what was
// read. Throws LinkError on time-out, naming the awaited text.
std::string run_exchange(SerialLink& link, const PromptExchange& exchange);

// The text after `prefix` up to the end of its line ("" when absent).
std::string text_after(const std::string& output, const std::string& prefix);

} // namespace qx::restore
