/*
 * Reads and writes the system's two autoplay switches in the registry. Data CDs are controlled
 * through the current user's Explorer policy value NoDriveTypeAutoRun, and audio CDs through the
 * default verb of the AudioCD shell key. Loading gives a pair the settings page can edit; saving
 * compares it with the loaded pair and touches only what changed.
 */
#include "autoplay.h"

#include <strings.h>

#include <cstdint>
#include <string>

#include "registry/registry.h"

namespace qpx::manager {
namespace {

constexpr const char* kExplorerPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char* kAudioCdShell = "Software\\Classes\\AudioCD\\Shell";
constexpr std::uint32_t kDataOn = 0x95;
constexpr std::uint32_t kDataOff = 0xB5;

}  // namespace

Autoplay load_autoplay() {
    Autoplay a;
    std::uint32_t value = 0;
    // A missing or unreadable value counts as on, and any stored value other than kDataOn counts
    // as off.
    a.data_cds = reg::read_dword(reg::Hive::CurrentUser, kExplorerPolicies, "NoDriveTypeAutoRun", value) !=
                     reg::kSuccess ||
                 value == kDataOn;
    std::string verb;
    // Audio CDs count as on only when the default verb reads "play" in any letter case.
    a.audio_cds = reg::read_string(reg::Hive::LocalMachine, kAudioCdShell, "", verb) == reg::kSuccess &&
                  strcasecmp(verb.c_str(), "play") == 0;
    return a;
}

bool save_autoplay(const Autoplay& before, const Autoplay& after) {
    bool written = false;
    reg::Key key;
    // The policies key is only opened, never created, so when it is absent the data switch is not
    // written and does not count as written.
    if (after.data_cds != before.data_cds &&
        reg::Key::open(reg::Hive::CurrentUser, kExplorerPolicies, reg::Access::ReadWrite, key) == reg::kSuccess)
        written |= key.set_dword("NoDriveTypeAutoRun", after.data_cds ? kDataOn : kDataOff) == reg::kSuccess;
    // The AudioCD shell key is created when missing; switching audio CDs off writes an empty
    // default verb.
    if (after.audio_cds != before.audio_cds &&
        reg::Key::create(reg::Hive::LocalMachine, kAudioCdShell, key) == reg::kSuccess)
        written |= key.set_string("", after.audio_cds ? "Play" : "") == reg::kSuccess;
    return written;
}

}  // namespace qpx::manager
