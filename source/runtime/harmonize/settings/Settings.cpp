// What the settings give beside their values and their file: the overview
// of the options, the timestep's check and the debug panel's visit.

#include "harmonize/settings/Settings.h"
#include "harmonize/settings/SettingValues.h"

#include "quern/platform/ErrorReporting.h"

#include <cmath>
#include <unistd.h>

namespace harmonize::Settings {

using namespace detail;

namespace {

// Borrowed, not owned: whoever sets it keeps it alive until it is replaced. While it is null,
// visitSections does nothing.
SettingsVisitor* g_sectionVisitor = nullptr;

} // namespace

void printHelp()
{
    const char* text = kSettingsHelpText;
    u64 left = kSettingsHelpTextLength;
    while (left > 0) {
        // One call may take fewer bytes than asked: with 100 left and 60 taken, the next call
        // writes 40 from 60 further on.
        const ssize_t written = ::write(STDOUT_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<u64>(written);
    }
}

void checkTimestep()
{
    const f32 step = Development.timestep;
    // A NaN fails every comparison, so the negated test catches it where `step <= 0` would not;
    // isfinite is left to catch infinity.
    if (!(step > 0.0f) || !std::isfinite(step))
        QUERN_FATAL("Development.timestep must be above 0");
}

void setSectionVisitor(SettingsVisitor* visitor) { g_sectionVisitor = visitor; }

void visitSections()
{
    if (!g_sectionVisitor)
        return;
    // The index handed out is the one visitSection takes to list that section's keys.
    for (i32 i = 0; i < kSettingsCategoryCount; ++i)
        g_sectionVisitor->visitCategory(i, kSettingsSections[i].name);
}

void visitSection(i32 category, SettingsVisitor& visitor)
{
    if (category < 0 || category >= kSettingsCategoryCount)
        QUERN_FATAL("Invalid settings category");
    const SettingsSection& section = kSettingsSections[category];
    for (u32 i = 0; i < section.keyCount; ++i) {
        const SettingKey& key = section.keys[i];
        // The kind picks the type field reads at the key's offset, so it must match the record's
        // member. Strings go out as text to read, the rest by address: a visitor's write changes
        // the running value at once.
        switch (key.kind) {
        case SettingKind::String:
            visitor.visitString(key.key, field<const char*>(section.values, key));
            break;
        case SettingKind::Bool:
            visitor.visitBool(key.key, &field<bool>(section.values, key));
            break;
        case SettingKind::Float:
            visitor.visitFloat(key.key, &field<f32>(section.values, key));
            break;
        case SettingKind::Int:
            visitor.visitInt(key.key, &field<i32>(section.values, key));
            break;
        }
    }
}

} // namespace harmonize::Settings
