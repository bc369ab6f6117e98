#pragma once
// The stall-stage line: while diagnostics are on, the stages of slow work
// (the stack pill's, first) log how long after its start each one came, so
// that a stall can be placed from the log alone. Safe to call from any thread.

#include <string_view>

namespace quor::core {

// When `diagnosticsEnabled` is on, logs at DEBUG
// "stall_stage: stage=<stage> thread=<main|bg> elapsed_ms=<ms, one decimal>"
// and, when the detail is not empty, one blank and the detail. startUptime is
// in seconds of system uptime.
void logStallStage(std::string_view stage, bool onMainThread, std::string_view detail, double startUptime);

}  // namespace quor::core
