// The management program's document: the catalogue of containers and the
// emulated drives, as the library keeps them. It holds no data of its own:
// every list is rebuilt from the library and the containers' headers. Each
// change is made through the library, applied to the lists and announced
// to the other programs; their announcements bring the lists up to date.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "column_layout.h"
#include "container_deletion.h"
#include "container_record.h"
#include "drive_slots.h"
#include "messages/message_box.h"
#include "messages/string_table.h"
#include "notify/notifications.h"

namespace qpx::manager {

class CatalogueDocument {
public:
    enum class Change { List, Item, Drives, Selection };

    struct Services {
        // Opens a start application; a shell result code (process/launcher.h).
        std::function<int(const std::string&)> open_start_application;
        DeletionPolicy deletion;
    };

    CatalogueDocument(const ui::StringTable& texts, notify::Notifier& notifier, ui::MessageSink& messages,
                      Services services = {});

    // Cleans the catalogue up (duplicates, damaged entries, default drives
    // that no longer exist), then builds the drive slots and the list.
    void open();
    // Rebuilds every list (F5), keeping the selection.
    void refresh();

    const std::vector<ContainerRecord>& containers() const { return containers_; }  // in list order
    const std::vector<DriveSlot>& slots() const { return slots_; }
    const ContainerRecord* find(int index) const;
    int row_of(int index) const;  // -1 when not listed
    int slot_holding(const std::string& path) const;  // -1 when no drive holds it

    // The text of a column for a record ("Ja"/"Nein", compression, ...). The
    // date and hotkey columns use the formatters below.
    std::string cell_text(const ContainerRecord& record, int column) const;
    std::function<std::string(std::int64_t)> date_text;
    std::string hotkey_text(const ContainerRecord& record) const;
    // The drive list's description of a slot.
    std::string slot_description(const DriveSlot& slot) const;

    // Sorting: key +(column + 1) ascending, -(column + 1) descending.
    int sort_key() const { return sort_key_; }
    void set_sort_key(int key);
    // A click on a column header: ascending, or the other way when it is
    // already the sort column.
    void sort_by_column(int column);
    ColumnLayout& columns() { return columns_; }
    // New shown columns; a sort column no longer shown gives way to column 0.
    void set_columns(const ColumnLayout& layout);

    int selected() const { return selected_; }  // catalogue number, 0 for none
    void select(int index);

    // The operations. Each reports to the user what went wrong.
    bool insert(int index, int slot);
    bool eject(int slot);
    bool remove(int index, bool delete_files);
    // Adds a ".qim" file to the catalogue; its number, or 0.
    int add(const std::string& path);
    // Applies another program's announcement.
    void handle(const notify::Notification& notification);

    // List the containers with the standard icons even when one has its own.
    bool standard_icons_only = false;

    // Told of every change, for the views.
    std::function<void(Change, int index)> on_change;

private:
    void announce(notify::Message message, std::uint32_t wparam, std::uint32_t lparam);
    void changed(Change change, int index = 0);
    void show(int id, const std::vector<std::string>& args = {}, ui::Severity severity = ui::Severity::Warning);
    std::string insert_failure_reason(int code) const;

    void clean_up_catalogue();
    void build_slots();
    void fill_list();
    void sort();
    // Reads one record; nothing when there is no entry. Damaged files (a
    // header that is not a container's) are reported and flagged.
    std::optional<ContainerRecord> load(int index);
    void place_in_slots(ContainerRecord& record);
    void place_all();
    void reload_item(int index);
    void remove_item(int index);
    void resynchronise_drives();
    void run_start_application(const ContainerRecord& record);
    bool eject_slot(std::size_t slot);
    void eject_unavailable();

    const ui::StringTable& texts_;
    notify::Notifier& notifier_;
    ui::MessageSink& messages_;
    Services services_;
    std::vector<ContainerRecord> containers_;
    std::vector<DriveSlot> slots_;
    ColumnLayout columns_;
    int sort_key_ = 1;
    int selected_ = 0;
};

}  // namespace qpx::manager
