// Typing into a live pane: the one path by which anything (keystrokes, pastes, voice transcripts,
// queued prompts) reaches a pane's terminal. The write runs as a job on the runtime's blocking pool,
// never on a worker, so a terminal that does not read holds only this job and its caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "desktop/dispatch/dispatcher.h"

namespace desktop {

// Writes all of `bytes` into the pane's terminal under its writer lock, so one call's bytes are never
// interleaved with another's. Fails with "pane not found" for a pane that is not live, with the write
// error's text, or with the text of a job that did not complete. Empty bytes write nothing.
core::Result<> write_to_pane(CommandContext& context, const std::string& pane_id, std::vector<std::uint8_t> bytes);

}  // namespace desktop
