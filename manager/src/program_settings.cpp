/*
 * Loads and saves the settings the programs share, kept as values under kSettingsKey in the
 * current user's hive. Loading falls back to each field's default for any value that cannot be
 * read; saving writes all of them within one registry transaction and reports success only when
 * every write and the commit succeed.
 */
#include "program_settings.h"

#include <cstdint>

#include "registry/registry.h"

namespace qpx::manager {

ProgramSettings load_program_settings() {
    ProgramSettings s;
    reg::Key key;
    if (reg::Key::open(reg::Hive::CurrentUser, kSettingsKey, reg::Access::Read, key) != reg::kSuccess) return s;
    // Any failed query, missing or of another kind, yields `fallback` for that value alone.
    auto dword = [&](const char* name, std::uint32_t fallback) {
        std::uint32_t value = 0;
        return key.query_dword(name, value) == reg::kSuccess ? value : fallback;
    };
    std::string path;
    if (key.query_string("DefaultImagePath", path) == reg::kSuccess) s.default_image_path = path;
    // Read as signed, so a stored 0xFFFFFFFF (-1) counts as off, like 0.
    s.writer_auto_close = static_cast<std::int32_t>(dword("WriterAutoClose", 0)) > 0;
    s.discogate_enabled = dword("DiscogateEnabled", 0) != 0;
    s.audio_create_folder_auto = dword("AudioCreateFolderAuto", 0) != 0;
    s.first_step_wizard = dword("FirstStepWizard", 1) != 0;
    s.show_tray_icon = static_cast<std::int32_t>(dword("ShowTaskTrayIcon", 1)) > 0;
    const std::uint32_t priority = dword("ThreadPriority", 0);
    // 0 is normal, 1 low, and anything else high: a stored 7 loads as High and is saved back as 2.
    s.thread_priority = priority == 0 ? Priority::Normal : priority == 1 ? Priority::Low : Priority::High;
    return s;
}

bool save_program_settings(const ProgramSettings& s) {
    reg::Key key;
    if (reg::Key::create(reg::Hive::CurrentUser, kSettingsKey, key) != reg::kSuccess) return false;
    reg::Transaction tx(reg::Hive::CurrentUser);
    bool ok = tx.status() == reg::kSuccess;
    // Stored with its terminator, as the programs reading it expect.
    std::string path = s.default_image_path;
    path.push_back('\0');
    ok = ok && key.set_string("DefaultImagePath", path) == reg::kSuccess;
    auto put = [&](const char* name, std::uint32_t value) {
        // Once one write fails, ok is false and the short-circuit skips the writes after it.
        ok = ok && key.set_dword(name, value) == reg::kSuccess;
    };
    // The bools are stored as dwords 0 or 1.
    put("WriterAutoClose", s.writer_auto_close);
    put("DiscogateEnabled", s.discogate_enabled);
    put("AudioCreateFolderAuto", s.audio_create_folder_auto);
    put("FirstStepWizard", s.first_step_wizard);
    put("ShowTaskTrayIcon", s.show_tray_icon);
    put("ThreadPriority", static_cast<std::uint32_t>(s.thread_priority));
    return ok && tx.commit() == reg::kSuccess;
}

}  // namespace qpx::manager
