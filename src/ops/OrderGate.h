// Where every command text of the command exports is handed over: the pause switch, the order
// limits and the repeat test decide whether it goes, the link sends it, and the journal records
// what happened. With the settings at their defaults every text goes, exactly as it is.
#pragma once

#include <string>
#include <string_view>

#include "link/WindowLink.h"

namespace orv {

// The orders (Orv, OrvN) count toward the limits and the repeat test; setting and control
// commands (OrvC, OrvSET, OrvR, OrvCD) only stop while paused.
enum class CommandKind { Order, Control };

// What the gate decided for one command.
enum class Gate { Send, Paused, OverMinute, OverDay, Repeat };

// The export's name, the kind, the trimmed code and the exact text.
void HandOver(const char* exportName, CommandKind kind, std::string_view code, const std::string& text);

// What the journal says of a delivery: "sent to 1 window", "no trading window", ...
std::string DeliveryText(const Delivery& d);

// The summary of a run of refused orders that is still open (the detach step).
void JournalOpenRefusals();

// The unload: the memory the gate holds on the heap goes back.
void ReleaseOrderGate();

// The attach step: counts, repeat times and the summaries begin afresh.
void ResetOrderGate();

// The key of the repeat test: the export, the action, the code and the amount of an order text
// (the price, Param3 and Param4 do not count). Empty for a text that is no order text.
std::string RepeatKey(const char* exportName, const std::string& text);

}  // namespace orv
