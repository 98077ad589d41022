// The management program's main window: the drive list on the left, the
// container list on the right, menus, toolbar and status bar. It is a thin
// view of the catalogue document; every command goes to the document.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <memory>

#include "catalogue_document.h"
#include "container_model.h"
#include "drive_model.h"
#include "messages/catalogue_translator.h"
#include "view_settings.h"

namespace qpx::manager {

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(const ui::CatalogueTranslator& texts, CatalogueDocument& document, notify::Notifier& notifier,
               std::filesystem::path program_dir, QWidget* parent = nullptr);

    // Reads the saved view settings and opens the document.
    void start();
    // A command line handed over by a second start: "/search", "/start" or
    // a container file to add; brings the window to the front.
    void take_command_line(const QStringList& arguments);

    QTreeView* drive_view() const { return drive_view_; }
    QTreeView* container_view() const { return container_view_; }
    ContainerModel* container_model() const { return container_model_; }
    DriveModel* drive_model() const { return drive_model_; }
    QLabel* port_host_label() const { return host_label_; }
    QPushButton* start_host_button() const { return host_button_; }
    const ViewSettings& view_settings() const { return settings_; }

    // The commands.
    void insert_selected();
    void eject_selected();
    void delete_selected();
    void add_files(const QStringList& paths);
    void refresh();
    void show_log();
    void open_settings();
    void change_drive_count();
    // Reads the notifications waiting and applies them.
    void take_notifications();
    void update_port_host_state();
    // Saves the view settings (also done on close).
    void save_settings();

    int selected_slot() const;
    int selected_container() const;
    void select_slot(int slot);
    void select_container(int index);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_menus();
    void document_changed(CatalogueDocument::Change change, int index);
    void apply_column_widths();
    void remember_column_widths();
    void update_actions();
    void start_port_host();

    const ui::CatalogueTranslator& texts_;
    CatalogueDocument& document_;
    notify::Notifier& notifier_;
    std::filesystem::path program_dir_;
    ViewSettings settings_;
    QTreeView* drive_view_;
    QTreeView* container_view_;
    ContainerModel* container_model_;
    DriveModel* drive_model_;
    QLabel* host_label_;
    QPushButton* host_button_;
    QLabel* count_label_;
    QTimer host_timer_;
    std::unique_ptr<QSocketNotifier> bus_watch_;
    QAction *insert_ = nullptr, *eject_ = nullptr, *delete_ = nullptr, *log_ = nullptr;
    bool syncing_selection_ = false;
};

}  // namespace qpx::manager
