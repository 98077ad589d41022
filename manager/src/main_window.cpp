/*
 * Connects the drive and container views to the catalogue document. Commands and selection changes
 * go to the document, and the document reports back through on_change, which document_changed
 * turns into model resets and new selections. Session notifications arrive on the notifier's
 * descriptor and are passed to document_.handle. After construction, start must run to load the
 * view settings and open the document. save_settings writes those settings back on close and after
 * the settings dialog, and a two-second timer checks whether the port host is running.
 */
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include "autoplay.h"
#include "delete_dialog.h"
#include "log_file.h"
#include "log_viewer.h"
#include "port_host.h"
#include "program_settings.h"
#include "qpxdrv.h"
#include "settings_dialog.h"

namespace qpx::manager {

namespace {

// A menu text's accelerator part ("\tCtrl+I") is shown by Qt from the
// action's shortcut; the text before it is the item's name.
QString item_text(const QString& text) { return text.section('\t', 0, 0); }

// The extension check ignores case. Files from the dialog, from a drop and from the command line
// all pass through this filter before they are added.
bool is_container_file(const QString& path) { return path.endsWith(".qim", Qt::CaseInsensitive); }

}  // namespace

MainWindow::MainWindow(const ui::CatalogueTranslator& texts, CatalogueDocument& document,
                       notify::Notifier& notifier, std::filesystem::path program_dir, QWidget* parent)
    : QMainWindow(parent), texts_(texts), document_(document), notifier_(notifier),
      program_dir_(std::move(program_dir)) {
    setWindowTitle(texts.text(128));
    setWindowIcon(QIcon::fromTheme("qpxmng", style()->standardIcon(QStyle::SP_DriveCDIcon)));
    setAcceptDrops(true);

    // The models are created before the views, and build_menus runs before the selection
    // connections. That way insert_, eject_, delete_ and log_ already exist when update_actions
    // first runs.
    container_model_ = new ContainerModel(document_, texts_, this);
    drive_model_ = new DriveModel(document_, texts_, this);

    drive_view_ = new QTreeView;
    drive_view_->setModel(drive_model_);
    drive_view_->setRootIsDecorated(false);
    drive_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    drive_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    drive_view_->setDragDropMode(QAbstractItemView::DropOnly);
    drive_view_->setAcceptDrops(true);
    drive_view_->setDropIndicatorShown(true);
    drive_view_->header()->setSectionsClickable(false);

    container_view_ = new QTreeView;
    container_view_->setModel(container_model_);
    container_view_->setRootIsDecorated(false);
    container_view_->setUniformRowHeights(true);
    container_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    container_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    container_view_->setDragEnabled(true);
    container_view_->setDragDropMode(QAbstractItemView::DragOnly);
    container_view_->header()->setSectionsClickable(true);
    container_view_->header()->setSectionsMovable(false);
    container_view_->header()->setSortIndicatorShown(true);
    // Widths are stored before sorting, because the list reset that sorting triggers applies the
    // stored widths again in apply_column_widths.
    connect(container_view_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        remember_column_widths();
        document_.sort_by_column(container_model_->catalogue_column(section));
    });

    auto* splitter = new QSplitter;
    splitter->addWidget(drive_view_);
    splitter->addWidget(container_view_);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    host_label_ = new QLabel;
    host_button_ = new QPushButton(texts_.text(61301));
    count_label_ = new QLabel;
    statusBar()->addWidget(host_label_, 1);
    statusBar()->addPermanentWidget(count_label_);
    statusBar()->addPermanentWidget(host_button_);
    connect(host_button_, &QPushButton::clicked, this, &MainWindow::start_port_host);
    connect(&host_timer_, &QTimer::timeout, this, &MainWindow::update_port_host_state);
    host_timer_.start(2000);

    build_menus();

    // Dropping a container on a drive selects both, then inserts through the same path as the
    // Insert command.
    connect(drive_model_, &DriveModel::container_dropped, this, [this](int index, int slot) {
        select_slot(slot);
        select_container(index);
        insert_selected();
    });
    connect(drive_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { update_actions(); });
    connect(container_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The flag is set while select_container moves the current row itself, so this
                // handler doesn't call document_.select a second time.
                if (syncing_selection_) return;
                document_.select(container_model_->container_at(current.row()));
            });
    connect(container_view_, &QTreeView::doubleClicked, this, [this] { insert_selected(); });
    // With the widget shortcut context, Delete works only while the container list has focus.
    auto* del = new QShortcut(QKeySequence::Delete, container_view_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, &MainWindow::delete_selected);

    // Setting on_change replaces any earlier handler, so this window is the document's only
    // listener.
    document_.on_change = [this](CatalogueDocument::Change change, int index) { document_changed(change, index); };
    // A negative descriptor means notifications are never read in this window.
    if (notifier_.event_fd() >= 0) {
        bus_watch_ = std::make_unique<QSocketNotifier>(notifier_.event_fd(), QSocketNotifier::Read);
        connect(bus_watch_.get(), &QSocketNotifier::activated, this, &MainWindow::take_notifications);
    }
}

void MainWindow::build_menus() {
    // Each action takes its name from the catalogue text cut at the tab, gets an optional
    // shortcut, and connects its triggered signal to the given slot.
    auto action = [this](int id, auto slot, QKeySequence key = {}) {
        auto* a = new QAction(item_text(texts_.text(id)), this);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QStyle* s = style();
    QMenu* file = menuBar()->addMenu(texts_.text(12801));
    log_ = action(32815, &MainWindow::show_log);
    file->addAction(log_);
    file->addSeparator();
    file->addAction(action(57665, &QWidget::close));

    QMenu* edit = menuBar()->addMenu(texts_.text(12802));
    insert_ = action(32775, &MainWindow::insert_selected, QKeySequence("Ctrl+I"));
    insert_->setIcon(s->standardIcon(QStyle::SP_ArrowDown));
    eject_ = action(32776, &MainWindow::eject_selected, QKeySequence("Ctrl+E"));
    eject_->setIcon(s->standardIcon(QStyle::SP_ArrowUp));
    auto* add = action(32809, [this] {
        // The filter text is split at '|' into name/pattern pairs. Each pair becomes a Qt filter
        // made of the name up to '(' plus the pattern in brackets: "Images (x)" with "*.qim *.QIM"
        // gives "Images (*.qim *.QIM)". A last part with no partner is dropped.
        const QString filter = texts_.format(61219, {"*.qim *.QIM", "*.qim *.QIM"});
        QStringList parts = filter.split('|', Qt::SkipEmptyParts);
        QStringList filters;
        for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i].section('(', 0, 0) + "(" + parts[i + 1] + ")";
        add_files(QFileDialog::getOpenFileNames(this, texts_.text(61259), QString(), filters.join(";;")));
    }, QKeySequence("Ctrl+A"));
    add->setIcon(s->standardIcon(QStyle::SP_FileDialogNewFolder));
    delete_ = action(32808, &MainWindow::delete_selected, QKeySequence("Ctrl+D"));
    delete_->setIcon(s->standardIcon(QStyle::SP_TrashIcon));
    edit->addAction(insert_);
    edit->addAction(eject_);
    edit->addSeparator();
    edit->addAction(add);
    edit->addAction(delete_);
    edit->addSeparator();
    edit->addAction(action(32816, &MainWindow::change_drive_count));

    QMenu* view = menuBar()->addMenu(texts_.text(12803));
    // The triggered signal passes the checked state, so the status bar's visibility follows the
    // check mark.
    auto* status = action(59393, [this](bool on) { statusBar()->setVisible(on); });
    status->setCheckable(true);
    status->setChecked(true);
    view->addAction(status);
    view->addSeparator();
    view->addAction(action(32813, &MainWindow::open_settings));
    view->addSeparator();
    auto* refresh = action(32814, &MainWindow::refresh, QKeySequence(Qt::Key_F5));
    refresh->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    view->addAction(refresh);

    auto* bar = addToolBar(texts_.text(128));
    bar->setObjectName("DockedWnd");
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (QAction* a : {insert_, eject_, add, delete_, refresh}) bar->addAction(a);

    // The context menus share the same action objects, so they are enabled and disabled together
    // with the menu and toolbar.
    container_view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    container_view_->addActions({insert_, eject_, delete_});
    drive_view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    drive_view_->addActions({insert_, eject_});
}

void MainWindow::start() {
    settings_ = load_view_settings();
    // The saved rectangle holds right and bottom as left plus width and top plus height, so
    // subtracting gives the size back.
    if (settings_.has_window_rect())
        setGeometry(settings_.window_left, settings_.window_top, settings_.window_right - settings_.window_left,
                    settings_.window_bottom - settings_.window_top);
    else
        resize(980, 560);
    // Icon mode, columns and sort key are set before open(), so the first list already uses them.
    document_.standard_icons_only = settings_.standard_icons_only;
    document_.columns() = settings_.columns;
    document_.set_sort_key(settings_.sorted_by);
    document_.open();
    drive_view_->setColumnWidth(0, settings_.drive_column1_width);
    drive_view_->setColumnWidth(1, settings_.drive_column2_width);
    drive_view_->setIconSize(settings_.drives_large_icons ? QSize(32, 32) : QSize(16, 16));
    if (auto* splitter = qobject_cast<QSplitter*>(centralWidget()))
        splitter->setSizes({settings_.drives_list_width, std::max(200, width() - settings_.drives_list_width)});
    if (!document_.slots().empty()) select_slot(0);
    if (!document_.containers().empty()) select_container(document_.containers().front().index);
    update_port_host_state();
    update_actions();
}

void MainWindow::document_changed(CatalogueDocument::Change change, int index) {
    switch (change) {
        case CatalogueDocument::Change::List: {
            // The selection is read before the reset, because resetting the model loses the view's
            // current row.
            const int selected = document_.selected();
            container_model_->reset();
            apply_column_widths();
            select_container(selected);
            break;
        }
        case CatalogueDocument::Change::Item: container_model_->item_changed(index); break;
        case CatalogueDocument::Change::Drives: {
            const int slot = selected_slot();
            drive_model_->reset();
            // The same drive row is kept when it still exists. Otherwise it is clamped to the last
            // row: row 5 with 3 drives gives 2. With no previous row, 0 is used. With no drives
            // the value is -1, which select_slot ignores.
            select_slot(slot < 0 ? 0 : std::min<int>(slot, static_cast<int>(document_.slots().size()) - 1));
            break;
        }
        case CatalogueDocument::Change::Selection: select_container(index); break;
    }
    count_label_->setText(texts_.format(61316, {QString::number(document_.containers().size())}));
    update_actions();
}

void MainWindow::apply_column_widths() {
    const auto& columns = document_.columns();
    // A column is never drawn narrower than its caption.
    QHeaderView* header = container_view_->header();
    for (int v = 0; v < container_model_->columnCount(); ++v) {
        // Saved widths are indexed by catalogue column, not by the column's place in the view.
        const int saved = columns.widths[static_cast<std::size_t>(container_model_->catalogue_column(v))];
        const QString caption = container_model_->headerData(v, Qt::Horizontal, Qt::DisplayRole).toString();
        const int needed = header->fontMetrics().horizontalAdvance(caption) + 28;  // margins and sort arrow
        // For example, a saved width of 50 with a caption 60 pixels wide gives 88.
        container_view_->setColumnWidth(v, std::max(saved, needed));
    }
    // The sign of the sort key gives the direction and its size is the catalogue column plus one,
    // so -3 means column 2, descending.
    const int key = document_.sort_key();
    container_view_->header()->setSortIndicator(container_model_->view_column(std::abs(key) - 1),
                                                key < 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void MainWindow::remember_column_widths() {
    auto& columns = document_.columns();
    // A zero width does not overwrite the saved width of that column.
    for (int v = 0; v < container_model_->columnCount(); ++v)
        if (const int w = container_view_->columnWidth(v); w > 0)
            columns.widths[static_cast<std::size_t>(container_model_->catalogue_column(v))] = w;
}

int MainWindow::selected_slot() const {
    const QModelIndex current = drive_view_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

int MainWindow::selected_container() const { return document_.selected(); }

void MainWindow::select_slot(int slot) {
    if (slot < 0 || slot >= drive_model_->rowCount()) return;
    drive_view_->setCurrentIndex(drive_model_->index(slot, 0));
}

void MainWindow::select_container(int index) {
    const int row = document_.row_of(index);
    syncing_selection_ = true;
    if (row >= 0) {
        container_view_->setCurrentIndex(container_model_->index(row, 0));
        container_view_->scrollTo(container_model_->index(row, 0));
    }
    syncing_selection_ = false;
    // An index that isn't in the list sets the selection to 0, which insert_selected and
    // delete_selected treat as nothing selected.
    document_.select(row >= 0 ? index : 0);
    // The drive holding the container, else its default drive.
    if (const ContainerRecord* record = document_.find(index)) {
        int slot = document_.slot_holding(record->entry.path);
        if (slot < 0 && record->entry.has_default_drive())
            for (std::size_t i = 0; i < document_.slots().size(); ++i)
                if (document_.slots()[i].letter == record->entry.default_drive) slot = static_cast<int>(i);
        if (slot >= 0) select_slot(slot);
    }
    update_actions();
}

void MainWindow::update_actions() {
    const bool drives = !document_.slots().empty();
    const int slot = selected_slot();
    const bool container = document_.find(document_.selected()) != nullptr;
    insert_->setEnabled(drives && container && slot >= 0);
    // Eject needs a selected drive that holds a container.
    eject_->setEnabled(drives && slot >= 0 && !document_.slots()[static_cast<std::size_t>(slot)].path.empty());
    delete_->setEnabled(drives && container);
    // The log action follows the file's existence, which is checked again on every update.
    log_->setEnabled(log_file_exists());
}

// ---- commands ------------------------------------------------------------

void MainWindow::insert_selected() {
    const int slot = selected_slot();
    const int index = document_.selected();
    // An index of 0 or less means no container is selected.
    if (slot < 0 || index <= 0) return;
    document_.insert(index, slot);
    select_slot(slot);
}

void MainWindow::eject_selected() { document_.eject(selected_slot()); }

void MainWindow::delete_selected() {
    const int index = document_.selected();
    // The command does nothing when there are no drives, the same condition that disables delete_.
    if (index <= 0 || document_.slots().empty()) return;
    DeleteDialog dialog(texts_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog's choice decides whether the container's files are removed as well as its entry.
    document_.remove(index, dialog.delete_files());
}

void MainWindow::add_files(const QStringList& paths) {
    for (const QString& path : paths)
        if (is_container_file(path)) document_.add(path.toStdString());
}

void MainWindow::refresh() {
    remember_column_widths();
    const int selected = document_.selected();
    document_.refresh();
    select_container(selected);
}

void MainWindow::show_log() {
    // The viewer is modal. Once it closes, the delete question is always asked, however the viewer
    // was closed.
    LogViewer viewer(texts_, QString::fromStdString(read_log_file()), this);
    viewer.exec();
    QMessageBox question(QMessageBox::Question, texts_.text(128), texts_.text(61236), QMessageBox::NoButton, this);
    auto* yes = question.addButton(texts_.text(61211), QMessageBox::YesRole);
    question.addButton(texts_.text(61212), QMessageBox::NoRole);
    question.exec();
    if (question.clickedButton() == yes) delete_log_file();
    update_actions();
}

void MainWindow::open_settings() {
    remember_column_widths();
    SettingsValues values;
    values.program = load_program_settings();
    values.drives_large_icons = settings_.drives_large_icons;
    values.show_animation = settings_.show_animation;
    values.standard_icons_only = document_.standard_icons_only;
    values.columns = document_.columns();
    values.autoplay = load_autoplay();
    // The system page is offered only when the version value is 2 or 3.
    values.with_system_page = QPXGetVersionInfo() == 2 || QPXGetVersionInfo() == 3;
    SettingsDialog dialog(texts_, values, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const SettingsValues edited = dialog.values();
    settings_.drives_large_icons = edited.drives_large_icons;
    drive_view_->setIconSize(edited.drives_large_icons ? QSize(32, 32) : QSize(16, 16));
    settings_.show_animation = edited.show_animation;
    document_.standard_icons_only = edited.standard_icons_only;
    // A new column order goes through set_columns on the document. Otherwise the model is only
    // reset, so that changed icon settings are drawn.
    if (edited.columns.order != document_.columns().order) document_.set_columns(edited.columns);
    else container_model_->reset();
    // The earlier program settings are read before saving, so a change of the tray icon option can
    // be detected and broadcast.
    const ProgramSettings before = load_program_settings();
    save_program_settings(edited.program);
    if (before.show_tray_icon != edited.program.show_tray_icon) notifier_.post(notify::Message::ShowTrayIcon, 0, 0);
    // An information message is shown only when save_autoplay, given the old and the new values,
    // returns true.
    if (values.with_system_page && save_autoplay(values.autoplay, edited.autoplay))
        QMessageBox::information(this, texts_.text(128), texts_.text(61267).trimmed());
    // The view settings are saved at once, not only on close.
    save_settings();
}

void MainWindow::change_drive_count() {
    bool ok = false;
    const int current = QPXGetNumberOfUnits();
    // The input offers 1 to QPX_MAX_DRIVES and starts at the current count, or at 1 when there are
    // no units. Cancelling, or keeping the count, changes nothing.
    const int count = QInputDialog::getInt(this, texts_.text(61312), texts_.text(61313).remove('&'),
                                           std::max(current, 1), 1, QPX_MAX_DRIVES, 1, &ok);
    if (!ok || count == current) return;
    // A nonzero result is shown in the warning and stops the change.
    if (const int r = QPXChangeNumberOfDrives(static_cast<uint32_t>(count), 0); r != 0) {
        QMessageBox::warning(this, texts_.text(128), texts_.format(61314, {QString::number(r)}));
        return;
    }
    // The port host takes the new count when it starts: a running one is
    // started again so that the drives change now.
    if (port_host_running()) {
        if (const std::string error = restart_port_host(program_dir_); !error.empty())
            QMessageBox::warning(this, texts_.text(128), texts_.format(61302, {QString::fromStdString(error)}));
    }
    // The change is broadcast to other programs and also handled here directly, so this window's
    // drive list updates now.
    notifier_.post(notify::Message::DriveChanged, 0, 0);
    document_.handle({notify::Message::DriveChanged, 0, 0});
    statusBar()->showMessage(texts_.format(61318, {QString::number(count)}), 5000);
    update_port_host_state();
}

void MainWindow::take_notifications() {
    // The waiting notifications are applied in the order take returns them.
    for (const notify::Notification& n : notifier_.take()) document_.handle(n);
}

void MainWindow::update_port_host_state() {
    const bool running = port_host_running();
    // The start button appears only while the port host isn't running.
    host_label_->setText(texts_.text(running ? 61315 : 61300));
    host_button_->setVisible(!running);
}

void MainWindow::start_port_host() {
    const std::string error = manager::start_port_host(program_dir_);
    if (!error.empty())
        QMessageBox::warning(this, texts_.text(128), texts_.format(61302, {QString::fromStdString(error)}));
    update_port_host_state();
}

void MainWindow::take_command_line(const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (argument != "/search" && argument != "/start" && !argument.isEmpty()) add_files({argument});
    // This clears the minimized state and marks the window active before it is raised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::save_settings() {
    remember_column_widths();
    // The rectangle is stored only in the normal state, so a maximized or minimized size never
    // replaces the size to restore.
    if (!isMaximized() && !isMinimized()) {
        const QRect r = geometry();
        settings_.window_left = r.left();
        settings_.window_top = r.top();
        settings_.window_right = r.left() + r.width();
        settings_.window_bottom = r.top() + r.height();
    }
    if (auto* splitter = qobject_cast<QSplitter*>(centralWidget()); splitter && !splitter->sizes().isEmpty())
        settings_.drives_list_width = splitter->sizes().front();
    settings_.drive_column1_width = drive_view_->columnWidth(0);
    settings_.drive_column2_width = drive_view_->columnWidth(1);
    // The current sort key and columns come from the document, not from settings_, because the
    // user may have changed them since start.
    settings_.sorted_by = document_.sort_key();
    settings_.columns = document_.columns();
    settings_.standard_icons_only = document_.standard_icons_only;
    save_view_settings(settings_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    save_settings();
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag carrying URLs is accepted here. Files that aren't local or aren't .qim are filtered
    // out on drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    add_files(paths);
    event->acceptProposedAction();
}

}  // namespace qpx::manager
