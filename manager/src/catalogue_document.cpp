/*
 * Keeps the management program's two lists, the catalogue's container records and the emulated
 * drive slots, in step with the library. Both are always rebuilt from QPX calls and the
 * containers' headers. Each user operation goes through the library first, then updates the lists,
 * then posts a notification. Posts marked kFromManager are skipped by handle, so the program does
 * not reapply its own changes. Views learn of every change through on_change. The lists are linked
 * by path: a slot records which catalogue number its file has, and place_in_slots, eject_slot and
 * resynchronise_drives keep that link current.
 */
#include "catalogue_document.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "process/launcher.h"
#include "qpxdrv.h"

namespace qpx::manager {
namespace fs = std::filesystem;

namespace {

// Grows the buffer fourfold while the library answers 1, trying 2048, 8192, 32768, 131072 and
// 524288 bytes. The next size, 2097152, is past the 1 MiB limit, so the loop gives up. Any answer
// other than 0 or 1 also gives nothing.
std::optional<std::string> read_record_text(int index) {
    for (std::uint32_t size = 2048; size <= (1u << 20); size *= 4) {
        std::vector<char> buf(size);
        const int r = QPXGetContainerIndex(index, buf.data(), size);
        if (r == 0) return std::string(buf.data());
        if (r != 1) return std::nullopt;
    }
    return std::nullopt;
}

// Lists the emulated drives' letters in letter order, cut at the first NUL. When there is no
// driver the result is empty.
std::string current_drive_letters() {
    std::string letters(32, '\0');
    if (QPXGetDriveLetters(letters.data(), 0) == -1) return {};
    return letters.substr(0, letters.find('\0'));
}

// Matches the extension in any case: "a.QIM" and a bare ".qim" both pass.
bool ends_with_qim(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".qim") == 0;
}

// Digits and capitals name themselves; 0x70 to 0x87 become "F1" to "F24" (0x71 minus 0x6F gives
// "F2"), and 0x60 to 0x69 become "Num 0" to "Num 9". Anything else is shown as '#' plus its
// number.
std::string key_name(std::uint16_t key) {
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
    if (key >= 0x70 && key <= 0x87) return "F" + std::to_string(key - 0x6F);
    if (key >= 0x60 && key <= 0x69) return "Num " + std::to_string(key - 0x60);
    return "#" + std::to_string(key);
}

}  // namespace

CatalogueDocument::CatalogueDocument(const ui::StringTable& texts, notify::Notifier& notifier,
                                     ui::MessageSink& messages, Services services)
    : texts_(texts), notifier_(notifier), messages_(messages), services_(std::move(services)) {
    // Without an injected launcher, start applications are opened by process::Launcher.
    if (!services_.open_start_application)
        services_.open_start_application = [](const std::string& line) { return process::Launcher().open(line); };
    // Dates are shown in local time as "YYYY-MM-DD HH:MM"; a view or test may replace this
    // formatter.
    date_text = [](std::int64_t seconds) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
        return std::string(text);
    };
}

void CatalogueDocument::announce(notify::Message message, std::uint32_t wparam, std::uint32_t lparam) {
    notifier_.post(message, wparam, lparam);
}

void CatalogueDocument::changed(Change change, int index) {
    // Views are optional: with no handler the change goes unreported.
    if (on_change) on_change(change, index);
}

void CatalogueDocument::show(int id, const std::vector<std::string>& args, ui::Severity severity) {
    messages_.show(texts_.format(id, args), severity);
}

// ---- reading -------------------------------------------------------------

std::optional<ContainerRecord> CatalogueDocument::load(int index) {
    std::optional<std::string> text = read_record_text(index);
    if (!text) return std::nullopt;
    // A record is also linked to the drive that holds its file, if any.
    ContainerRecord record = read_container_record(index, parse_index_record(*text));
    place_in_slots(record);
    return record;
}

void CatalogueDocument::place_in_slots(ContainerRecord& record) {
    // Only the first slot with the same path takes the record. Empty slots are skipped, so a
    // record with an empty path never matches.
    for (DriveSlot& slot : slots_)
        if (!slot.path.empty() && slot.path == record.entry.path) {
            slot.container_index = record.index;
            slot.description = record.description;
            break;
        }
}

void CatalogueDocument::open() {
    // Slots are built before the cleanup because the cleanup's ejecting and placing work on them.
    build_slots();
    clean_up_catalogue();
}

void CatalogueDocument::refresh() {
    build_slots();
    fill_list();
    changed(Change::List);
    changed(Change::Drives);
}

void CatalogueDocument::build_slots() {
    SlotsRead read = read_drive_slots();
    // The shortage is reported, but the slots that were read are still used.
    if (read.fewer_letters_than_units) show(61243);
    slots_ = std::move(read.slots);
}

// One pass over the catalogue: damaged entries and second entries of a path
// leave it, default drives that are gone are blanked, and what stays is
// listed. Paths compare exactly: on this system two spellings that differ
// in case are two files.
void CatalogueDocument::clean_up_catalogue() {
    // The list is rebuilt from scratch, so records dropped below never reappear.
    containers_.clear();
    // The letters are read once, before the loop, and every default drive is checked against them.
    const std::string letters = current_drive_letters();
    std::set<std::string> seen;
    const int count = QPXGetNumberOfContainers();
    for (int i = 1; i <= count; ++i) {
        std::optional<ContainerRecord> record = load(i);
        if (!record) continue;
        // A damaged entry is reported and removed without the duplicate check, so it never claims
        // its path in `seen`; of two entries with the same path only the first one read is kept.
        bool drop = record->bad_signature;
        if (drop) show(61229, {record->signature});
        else drop = !seen.insert(record->entry.path).second;
        if (drop) {
            if (QPXDeleteContainer(i) == 0) announce(notify::Message::ImageDeleted, static_cast<std::uint32_t>(i), 0);
            continue;
        }
        // Only a drive set that is there can tell a default drive is gone:
        // while no drive is served every default drive is kept.
        if (!letters.empty() && record->entry.has_default_drive() &&
            letters.find(record->entry.default_drive) == std::string::npos) {
            // A blank stands for "no default drive"; the change is saved to the library and
            // announced as the manager's own.
            record->entry.default_drive = ' ';
            if (QPXSetContainerIndex(i, format_index_record(record->entry).c_str()) == 0)
                announce(notify::Message::ImageChanged, static_cast<std::uint32_t>(i), notify::kFromManager);
        }
        containers_.push_back(std::move(*record));
    }
    // Linking, ejecting and sorting run only once the whole list is known.
    place_all();
    eject_unavailable();
    sort();
    changed(Change::List);
    changed(Change::Drives);
}

// Each drive's container number from the listed records.
void CatalogueDocument::place_all() {
    // Links are cleared first so that a slot whose file is no longer listed does not keep an old
    // number.
    for (DriveSlot& slot : slots_) slot.container_index = 0;
    for (ContainerRecord& record : containers_) place_in_slots(record);
}

void CatalogueDocument::fill_list() {
    // Unlike clean_up_catalogue this deletes nothing: damaged entries are left out silently and
    // duplicates stay listed.
    containers_.clear();
    const int count = QPXGetNumberOfContainers();
    for (int i = 1; i <= count; ++i) {
        std::optional<ContainerRecord> record = load(i);
        if (record && !record->bad_signature) containers_.push_back(std::move(*record));
    }
    place_all();
    eject_unavailable();
    sort();
}

// A drive must not go on serving a container whose file is gone.
void CatalogueDocument::eject_unavailable() {
    // When the library refuses the eject, the slot keeps its file.
    for (const ContainerRecord& record : containers_) {
        if (record.available) continue;
        const int slot = slot_holding(record.entry.path);
        if (slot >= 0) eject_slot(static_cast<std::size_t>(slot));
    }
}

const ContainerRecord* CatalogueDocument::find(int index) const {
    const int row = row_of(index);
    // Pointers into containers_ stay valid only until the list is next changed or sorted.
    return row < 0 ? nullptr : &containers_[static_cast<std::size_t>(row)];
}

int CatalogueDocument::row_of(int index) const {
    for (std::size_t i = 0; i < containers_.size(); ++i)
        if (containers_[i].index == index) return static_cast<int>(i);
    return -1;
}

int CatalogueDocument::slot_holding(const std::string& path) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].path.empty() && slots_[i].path == path) return static_cast<int>(i);
    return -1;
}

// ---- texts ---------------------------------------------------------------

std::string CatalogueDocument::cell_text(const ContainerRecord& record, int column) const {
    // The description and path show even for an unavailable file; every other column stays blank
    // for it.
    if (column == column::description) return record.available ? record.description : texts_.text(61214);
    if (column == column::path) return record.entry.path;
    if (!record.available) return {};
    switch (column) {
        case column::default_drive: return std::string(1, record.entry.has_default_drive() ? record.entry.default_drive : ' ');
        case column::in_use: return texts_.text(slot_holding(record.entry.path) >= 0 ? 61211 : 61212);
        case column::compression: {
            // The text is chosen by offsetting 61223 with the compression value.
            std::string text = texts_.text(61223 + static_cast<int>(record.compression));
            if (record.shows_audio_suffix()) text += " / " + texts_.text(61226);
            return text;
        }
        case column::size: return std::to_string(record.size_mb);
        case column::created: {
            // The stored time is divided by 1 000 000 000 to give the seconds date_text expects;
            // without a formatter the bare seconds are shown.
            const std::int64_t seconds = record.created / 1000000000LL;
            return date_text ? date_text(seconds) : std::to_string(seconds);
        }
        case column::start_application: return record.entry.start_application;
        case column::hotkey: return hotkey_text(record);
        default: return {};
    }
}

std::string CatalogueDocument::hotkey_text(const ContainerRecord& record) const {
    // A key of 0 means no hotkey, so the cell is blank whatever the flags say.
    if (record.entry.hotkey_key == 0) return {};
    std::string text;
    const std::uint16_t flags = record.entry.hotkey_flags;
    // Modifiers are written in the order of flag 2, flag 1 and flag 4. For example, flags 3 with
    // key 0x71 give the texts of 61319 and 61320, each followed by " + ", then "F2".
    if (flags & 2) text += texts_.text(61319) + " + ";
    if (flags & 1) text += texts_.text(61320) + " + ";
    if (flags & 4) text += texts_.text(61321) + " + ";
    return text + key_name(record.entry.hotkey_key);
}

std::string CatalogueDocument::slot_description(const DriveSlot& slot) const {
    if (slot.path.empty()) return texts_.text(61215);
    // A slot without a description shows its file's title instead.
    return slot.description.empty() ? file_title(slot.path) : slot.description;
}

// ---- sorting -------------------------------------------------------------

void CatalogueDocument::set_sort_key(int key) {
    // A key of 0 or one past the column count in either direction falls back to 1, column 0
    // ascending. For example, -3 stays -3 and sorts column 2 descending.
    if (key == 0 || std::abs(key) > kColumnCount) key = 1;
    sort_key_ = key;
    sort();
    changed(Change::List);
}

void CatalogueDocument::sort_by_column(int column) {
    // On sort key 3, clicking column 2 gives -3 and a second click gives 3 again; clicking column
    // 4 gives 5.
    set_sort_key(std::abs(sort_key_) - 1 == column ? -sort_key_ : column + 1);
}

void CatalogueDocument::set_columns(const ColumnLayout& layout) {
    columns_ = layout;
    // A hidden sort column gives way to column 0, keeping the direction.
    if (!columns_.is_shown(std::abs(sort_key_) - 1)) sort_key_ = sort_key_ < 0 ? -1 : 1;
    sort();
    changed(Change::List);
}

void CatalogueDocument::sort() {
    const int column = std::abs(sort_key_) - 1;
    const bool descending = sort_key_ < 0;
    const SortRule rule = kColumns[static_cast<std::size_t>(column)].rule;
    auto less = [&](const ContainerRecord& a, const ContainerRecord& b) {
        switch (rule) {
            case SortRule::Number: {
                // Unavailable containers sort as size 0 whatever their recorded size.
                const int x = a.available ? a.size_mb : 0, y = b.available ? b.size_mb : 0;
                return x < y;
            }
            case SortRule::FileTime: return a.created < b.created;
            case SortRule::TextIgnoringCase:
                // Each comparison builds both cells' texts, so text columns cost more to sort than
                // numbers or times.
                return strcasecmp(cell_text(a, column).c_str(), cell_text(b, column).c_str()) < 0;
            case SortRule::Text: return cell_text(a, column) < cell_text(b, column);
        }
        return false;
    };
    // Both directions use a stable sort, so rows with equal keys keep their previous order.
    // Descending order swaps the arguments rather than reversing, which keeps that stability.
    if (descending)
        std::stable_sort(containers_.begin(), containers_.end(), [&](const auto& a, const auto& b) { return less(b, a); });
    else
        std::stable_sort(containers_.begin(), containers_.end(), less);
}

void CatalogueDocument::select(int index) {
    // Selecting the current entry again sends no notice.
    if (selected_ == index) return;
    selected_ = index;
    changed(Change::Selection, index);
}

// ---- list items ----------------------------------------------------------

void CatalogueDocument::reload_item(int index) {
    const int row = row_of(index);
    std::optional<ContainerRecord> record = load(index);
    // An entry that is gone or damaged leaves the list. An entry that loads but is not listed is
    // not added here; only ImageAdded adds rows.
    if (!record || record->bad_signature) {
        if (row >= 0) remove_item(index);
        return;
    }
    if (row < 0) return;
    containers_[static_cast<std::size_t>(row)] = std::move(*record);
    changed(Change::Item, index);
}

void CatalogueDocument::remove_item(int index) {
    const int row = row_of(index);
    if (row < 0) return;
    containers_.erase(containers_.begin() + row);
    if (selected_ == index) {
        // The selection moves to the row that took the removed one's place, or to the new last
        // row. For example, with rows 5, 7 and 9 and 9 selected, removing 9 selects 7; an empty
        // list selects 0.
        selected_ = containers_.empty() ? 0 : containers_[std::min<std::size_t>(row, containers_.size() - 1)].index;
        changed(Change::Selection, selected_);
    }
    changed(Change::List);
}

// ---- operations ----------------------------------------------------------

bool CatalogueDocument::eject_slot(std::size_t slot) {
    // The library's 0 means the eject failed; the slot is then left as it was.
    if (QPXEject(slots_[slot].unit) == 0) return false;
    const int held = slots_[slot].container_index;
    slots_[slot].path.clear();
    slots_[slot].container_index = 0;
    slots_[slot].description.clear();
    // The container that was held is redrawn, so its in-use column changes.
    if (held) changed(Change::Item, held);
    return true;
}

std::string CatalogueDocument::insert_failure_reason(int code) const {
    switch (code) {
        case QPX_INSERT_NO_HOST: return texts_.text(61307);
        case QPX_INSERT_HOST_TIMEOUT: return texts_.text(61308);
        case QPX_INSERT_CANNOT_OPEN: return texts_.text(61309);
        case QPX_INSERT_DAMAGED: return texts_.text(61310);
        case QPX_INSERT_NOT_CONTAINER: return texts_.text(61311);
        // Codes without a text show as '#' plus the number.
        default: return "#" + std::to_string(code);
    }
}

bool CatalogueDocument::insert(int index, int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return false;
    // The record is read fresh rather than taken from the list, so a file removed since the list
    // was built is noticed.
    std::optional<ContainerRecord> record = load(index);
    if (!record || !record->available) {
        show(61231);
        reload_item(index);
        return false;
    }
    bool drives_changed = false;
    const auto target = static_cast<std::size_t>(slot);
    // The target drive is emptied first, and any other drive holding the same file is emptied too,
    // so one file is never served by two drives.
    if (!slots_[target].path.empty()) drives_changed |= eject_slot(target);
    if (const int elsewhere = slot_holding(record->entry.path); elsewhere >= 0 && elsewhere != slot)
        drives_changed |= eject_slot(static_cast<std::size_t>(elsewhere));

    const int result = QPXInsertContainer(slots_[target].unit, record->entry.path.c_str());
    // A pending insert counts as success.
    const bool inserted = result == QPX_INSERTED || result == QPX_INSERT_PENDING;
    if (!inserted) {
        messages_.show(texts_.text(61235) + "\n" + texts_.format(61306, {insert_failure_reason(result)}),
                       ui::Severity::Warning);
    } else {
        // A container's first insert makes that drive's letter its default drive.
        if (!record->entry.has_default_drive()) {
            record->entry.default_drive = slots_[target].letter;
            if (QPXSetContainerIndex(index, format_index_record(record->entry).c_str()) == 0)
                announce(notify::Message::ImageChanged, static_cast<std::uint32_t>(index), notify::kFromManager);
        }
        slots_[target].path = record->entry.path;
        slots_[target].container_index = index;
        slots_[target].description = record->description;
        drives_changed = true;
    }
    // Ejects count as drive changes even when the insert itself failed, so the other programs
    // still hear of them.
    if (drives_changed) announce(notify::Message::IndexChanged, 0, notify::kFromManager);
    reload_item(index);
    changed(Change::Drives);
    // The start application runs only after the drives and lists are up to date.
    if (inserted) run_start_application(*record);
    return inserted;
}

void CatalogueDocument::run_start_application(const ContainerRecord& record) {
    if (record.entry.start_application.empty()) return;
    const int code = services_.open_start_application(record.entry.start_application);
    // Codes above 32 mean the open worked. Codes 0 to 32 choose a message, with any code not
    // listed below getting 61237.
    if (code > 32) return;
    int id = 61237;
    if (code == 0 || code == process::kOutOfMemory) id = 61240;
    else if (code == process::kFileNotFound || code == process::kPathNotFound || code == 27) id = 61239;
    else if (code == process::kAccessDenied) id = 61238;
    else if (code == process::kNoAssociation) id = 61241;
    show(id, {}, ui::Severity::Info);
}

bool CatalogueDocument::eject(int slot) {
    // An empty slot or a slot number out of range is refused without a message.
    if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size() || slots_[slot].path.empty()) return false;
    if (!eject_slot(static_cast<std::size_t>(slot))) return false;
    announce(notify::Message::IndexChanged, 0, notify::kFromManager);
    changed(Change::Drives);
    return true;
}

bool CatalogueDocument::remove(int index, bool delete_files) {
    const ContainerRecord* listed = find(index);
    std::optional<ContainerRecord> record = load(index);
    // The path comes from the library's record or, failing that, from the listed copy, so a drive
    // holding the file is emptied even when the entry is already gone.
    const std::string path = record ? record->entry.path : listed ? listed->entry.path : std::string();
    if (!path.empty()) {
        if (const int slot = slot_holding(path); slot >= 0) {
            if (!eject_slot(static_cast<std::size_t>(slot))) {
                // Removal stops if the drive cannot be emptied, naming its letter as "X:".
                show(61305, {std::string(1, slots_[static_cast<std::size_t>(slot)].letter) + ":"});
                return false;
            }
            announce(notify::Message::IndexChanged, 0, notify::kFromManager);
            changed(Change::Drives);
        }
    }
    // Files are deleted only when the library still has a record. If they cannot be deleted, the
    // catalogue entry stays.
    if (delete_files && record) {
        const DeletionResult deleted = delete_container_files(*record, services_.deletion);
        if (!deleted.container_deleted) {
            show(61303, {record->entry.path, deleted.error});
            return false;
        }
    }
    if (record) {
        if (const int r = QPXDeleteContainer(index); r != 0) {
            show(61304, {std::to_string(r)});
            return false;
        }
        announce(notify::Message::ImageDeleted, static_cast<std::uint32_t>(index), notify::kFromManager);
    }
    // The row goes even when the library had no entry left to delete.
    remove_item(index);
    return true;
}

int CatalogueDocument::add(const std::string& given) {
    if (!ends_with_qim(given)) return 0;
    std::error_code ec;
    // The path is made absolute and normalised so the same file given two ways is looked up as one
    // entry.
    const std::string path = fs::absolute(given, ec).lexically_normal().string();
    if (ec) return 0;
    const int known = QPXGetContainerIndexNumber(path.c_str());
    // The header is checked through a record built from the path with four empty fields, before
    // anything is added.
    const ContainerRecord probe = read_container_record(known, parse_index_record(path + ",,,,"));
    if (probe.bad_signature) {
        show(61229, {probe.signature});
        // A damaged file that is already catalogued loses its entry.
        if (known > 0 && QPXDeleteContainer(known) == 0) {
            announce(notify::Message::ImageDeleted, static_cast<std::uint32_t>(known), 0);
            remove_item(known);
        }
        return 0;
    }
    // A file already in the catalogue is not added twice; its existing number is returned.
    if (known > 0) return known;
    const int index = QPXAddContainer((path + ",,,,").c_str());
    if (index <= 0) return 0;
    announce(notify::Message::ImageAdded, static_cast<std::uint32_t>(index), 0);
    // The new entry is listed and selected by handling the notice directly; it is posted without
    // kFromManager, so handle does not skip it.
    handle({notify::Message::ImageAdded, static_cast<std::uint32_t>(index), 0});
    return index;
}

// ---- others' announcements -----------------------------------------------

void CatalogueDocument::handle(const notify::Notification& n) {
    // The manager's own notices are skipped, because each operation has already updated the lists.
    if (n.lparam == notify::kFromManager) return;
    const int index = static_cast<int>(n.wparam);
    switch (n.message) {
        case notify::Message::ImageChanged:
            if (index != 0) reload_item(index);
            break;
        case notify::Message::IndexChanged: resynchronise_drives(); break;
        case notify::Message::DriveChanged:
            // A new drive set changes the slots, and the links must be placed again to fit them.
            build_slots();
            place_all();
            changed(Change::Drives);
            changed(Change::List);
            break;
        case notify::Message::ImageAdded: {
            // An entry already listed or numbered 0 is ignored; a new one is sorted into place and
            // selected.
            if (index == 0 || row_of(index) >= 0) break;
            std::optional<ContainerRecord> record = load(index);
            if (!record || record->bad_signature) break;
            containers_.push_back(std::move(*record));
            sort();
            selected_ = index;
            changed(Change::List);
            changed(Change::Selection, index);
            break;
        }
        case notify::Message::ImageDeleted: {
            if (index == 0) break;
            // The number may already name another container (numbers are
            // reused): a drive linked to n is ejected only when the path it
            // holds has left the catalogue.
            const ContainerRecord* listed = find(index);
            bool ejected = false;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                const DriveSlot& slot = slots_[i];
                if (slot.path.empty()) continue;
                const bool linked = slot.container_index == index || (listed && slot.path == listed->entry.path);
                if (linked && QPXGetContainerIndexNumber(slot.path.c_str()) == 0) ejected |= eject_slot(i);
            }
            if (ejected) {
                announce(notify::Message::IndexChanged, 0, notify::kFromManager);
                changed(Change::Drives);
            }
            // If the number now names a new entry, a listed row is reloaded; otherwise the row is
            // removed.
            if (read_record_text(index)) {
                if (row_of(index) >= 0) reload_item(index);
            } else {
                remove_item(index);
            }
            break;
        }
        default: break;
    }
}

void CatalogueDocument::resynchronise_drives() {
    // Without the library's file list the slots are left alone.
    std::optional<std::string> files = read_container_files();
    if (!files) return;
    const std::vector<std::string> paths = split_container_files(*files, slots_.size());
    std::vector<int> touched;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (paths[i] == slots_[i].path) continue;
        // The old container is remembered so its in-use column is redrawn.
        touched.push_back(slots_[i].container_index);
        DriveSlot& slot = slots_[i];
        slot.path.clear();
        slot.container_index = 0;
        slot.description.clear();
        if (paths[i].empty()) continue;
        const int index = QPXGetContainerIndexNumber(paths[i].c_str());
        std::optional<ContainerRecord> record;
        if (index > 0) record = load(index);
        // A file that is catalogued but not available is ejected at once and its slot stays empty.
        // QPXEject is called directly because the slot has already been cleared.
        if (record && !record->available) {
            show(61235);
            QPXEject(slot.unit);
            continue;
        }
        slot.path = paths[i];
        slot.container_index = index;
        // A file the catalogue does not know has number 0 and shows its file title.
        slot.description = record ? record->description : file_title(paths[i]);
        touched.push_back(index);
    }
    // When every slot already matched, no change is reported.
    if (touched.empty()) return;
    for (int index : touched)
        if (index > 0) reload_item(index);
    changed(Change::Drives);
}

}  // namespace qpx::manager
