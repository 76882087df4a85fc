// Typing into a live pane: the one path by which anything (keystrokes, pastes, voice transcripts,
// queued prompts) reaches a pane's terminal. The write runs as a job on the runtime's blocking pool,
// never on a worker, so a terminal that does not read holds only this job and the pane's ordering lane.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "desktop/dispatch/dispatcher.h"

namespace desktop {

class PaneRegistry;

// Writes all of the bytes into a pane's terminal under its writer lock, so one call's bytes are never
// interleaved with another's; fails with the write error's text. Empty bytes write nothing. It blocks
// while the terminal does not read: run it on the blocking pool.
using PaneWrite = std::function<core::Result<>()>;

// Looks the pane up now and answers the write of `bytes` into it; fails with "pane not found" for a pane
// that is not live.
core::Result<PaneWrite> pane_write(PaneRegistry& registry, const std::string& pane_id, std::vector<std::uint8_t> bytes);

// The reply of a command that types `bytes` into the pane: the write on the blocking pool, answering null
// once every byte is written.
CommandReply write_to_pane(CommandContext& context, const std::string& pane_id, std::vector<std::uint8_t> bytes);

}  // namespace desktop
