// The greeting line across the top of the display plate: typed by the user, saved to
// config.ini with the hidden button just behind it, put back at start-up.
#pragma once

#include "app/app.h"

namespace varnel::decorations {

inline constexpr const char* kGreetingSection = "定时提醒";

// Start-up: the stored greeting replaces the layout text when the stored flag allows it.
void loadGreeting(App& app);

void attachGreetingHandlers(App& app);

}  // namespace varnel::decorations
