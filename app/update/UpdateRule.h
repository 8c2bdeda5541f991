#pragma once

#include <functional>

#include "platform/text/CString.h"
#include "platform/time/CTime.h"

// When the automatic update check at start-up runs. The profile keeps the date of the last check as
// "%Y-%m-%d" text; the check runs when that text is empty or unreadable, or when more than this many
// whole hours have passed since local midnight of that day. A date in the future waits as long.
inline constexpr long long kUpdateCheckIntervalHours = 240;

bool IsUpdateCheckDue(const CString& last_check_date, const CTime& now);

// The start-up rule: when the check is due, today's date goes to `store_date` first (so that a check
// that fails still waits for the next interval), then `check` runs. Gives what `check` gives, or 0
// when it did not run.
int RunUpdateCheckWhenDue(const CString& last_check_date, const CTime& now,
                          const std::function<void(const CString& today)>& store_date,
                          const std::function<int()>& check);
