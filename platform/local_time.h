// Calendar times in the machine's time zone.
#pragma once

#include <ctime>

// Fills in local with the calendar time of second in the machine's time zone; thread-safe.
void LocalTimeOf(time_t second, struct tm& local);
