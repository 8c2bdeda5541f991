/*
 * Decides from the stored date of the last check whether the periodic update check runs.
 */
#include "app/update/UpdateRule.h"

#include "common/text/TextHelpers.h"

bool IsUpdateCheckDue(const CString& last_check_date, const CTime& now) {
  CTime last;
  if (last_check_date.IsEmpty() || !ParseDateText(last_check_date, &last)) return true;
  // Whole hours, cut towards zero.
  const long long hours = static_cast<long long>(now - last) / 3600;
  // Strictly greater: a gap of the interval plus 59 minutes is not due yet, and a now before last
  // gives negative hours, so it is not due.
  return hours > kUpdateCheckIntervalHours;
}

int RunUpdateCheckWhenDue(const CString& last_check_date, const CTime& now,
                          const std::function<void(const CString& today)>& store_date,
                          const std::function<int()>& check) {
  if (!IsUpdateCheckDue(last_check_date, now)) return 0;
  // The date is stored before check runs, whatever check returns.
  store_date(FormatDateText(now));
  return check();
}
