#pragma once
// The game's settings at their defaults for a test's scope, and again after
// it.

#include "harmonize/settings/Settings.h"

namespace harmonize {

class SettingsScope {
public:
    SettingsScope() { Settings::resetToDefaults(); }
    ~SettingsScope() { Settings::resetToDefaults(); }
};

} // namespace harmonize
