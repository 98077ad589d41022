// The main window, its dialogs and settings pages, headless: what they show
// in English and German (saved as screenshots), the commands going through
// to the catalogue, dropping files, the port host's state in the status bar,
// and the hand-over of a second start's command line.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <optional>

#include "catalogue_document.h"
#include "delete_dialog.h"
#include "log_file.h"
#include "log_viewer.h"
#include "machine/machine_root.h"
#include "main_window.h"
#include "manager_fixtures.h"
#include "messages/catalogue_translator.h"
#include "notify/fake_notifier.h"
#include "port_host.h"
#include "qpxdrv.h"
#include "settings_dialog.h"
#include "single_instance.h"
#include "support/port_host_process.h"
#include "support/temp_dir.h"

namespace qpx::manager {
namespace {

namespace fs = std::filesystem;
using notify::Message;

// One QApplication for the whole process, made on the first call with the offscreen platform set
// before it exists, and never deleted; argc and argv are static because Qt requires them to stay
// valid as long as the application lives.
QApplication& application() {
    static int argc = 1;
    static char name[] = "qpxmng_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The widget is shown and events are processed before grabbing, so the image shows it laid out;
// files are named like "qpxmng-main-window-en.png" under QPX_SCREENSHOT_DIR.
void save_screenshot(QWidget& widget, const std::string& name) {
    QDir().mkpath(QPX_SCREENSHOT_DIR);
    widget.show();
    QApplication::processEvents();
    const QString file = QString(QPX_SCREENSHOT_DIR) + "/qpxmng-" + QString::fromStdString(name) + ".png";
    ASSERT_TRUE(widget.grab().save(file)) << file.toStdString();
}

// Every label, button and box on a widget shows its whole text.
void expect_no_clipped_texts(QWidget& widget) {
    for (auto* label : widget.findChildren<QLabel*>()) {
        // Word-wrapped labels are skipped because they may be narrower than their one-line size
        // hint; one pixel short is allowed.
        if (!label->wordWrap() && label->isVisible() && !label->text().isEmpty()) {
            EXPECT_GE(label->width(), label->sizeHint().width() - 1) << label->text().toStdString();
        }
    }
    for (auto* button : widget.findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->text().isEmpty()) {
            // Buttons are measured against their minimum size hint instead of their size hint.
            EXPECT_GE(button->width(), button->minimumSizeHint().width() - 1) << button->text().toStdString();
        }
    }
}

// Unlike the drive tests' list, this one includes ShowTrayIcon.
const Message kAll[] = {Message::ImageChanged, Message::IndexChanged, Message::DriveChanged, Message::ImageAdded,
                        Message::ImageDeleted, Message::ShowTrayIcon};

// Runs the window on a fake bus instead of the session bus; a port host runs only in tests that
// call start_host, and the window is reopened whenever the language changes.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application must exist before any widget is made.
        application();
        use(ui::Language::English);
        testing::configure_port_host(2, std::nullopt, std::string("F"));
        QPXChangeNumberOfDrives(2, 'F');
    }
    void TearDown() override {
        // The window closes before the host stops, while it can still reach the host.
        close_window();
        if (host_) host_->stop();
    }
    void use(ui::Language language) {
        language_ = language;
        // The window holds the translator, so it is closed before emplace replaces it.
        close_window();
        texts_.emplace(qpxmng_strings, language);
    }
    bool german() const { return language_ == ui::Language::German; }
    std::string tag(const std::string& name) const { return name + (german() ? "-de" : "-en"); }
    void close_window() {
        if (window_) window_->close();
        // The window goes before the document it was given.
        window_.reset();
        document_.reset();
    }
    void start_host() {
        host_.emplace();
        ASSERT_TRUE(host_->wait_ready()) << host_->log();
    }
    void open_window() {
        document_.emplace(texts_->table(), *notifier_, messages_);
        // The built programs are looked up in the directory named by QPX_BIN_DIR, which must be
        // set.
        window_ = std::make_unique<MainWindow>(*texts_, *document_, *notifier_, fs::path(std::getenv("QPX_BIN_DIR")));
        window_->start();
        window_->resize(1000, 520);
        window_->show();
        QApplication::processEvents();
    }
    testing::ScopedMachineRoot root_;
    testing::TempDir dir_{"mngwin"};
    ui::Language language_ = ui::Language::English;
    std::optional<ui::CatalogueTranslator> texts_;
    // bus_ is declared before notifier_, whose initialiser uses it.
    std::shared_ptr<notify::FakeBus> bus_ = notify::FakeBus::create();
    std::unique_ptr<notify::Notifier> notifier_ = bus_->connect(kAll);
    ui::RecordingMessageSink messages_;
    std::optional<testing::PortHostProcess> host_;
    std::optional<CatalogueDocument> document_;
    // Declared last, so it is destroyed before the document, the translator and the notifier it
    // uses.
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowTest, MainWindowListsTheCatalogueAndTheDrives) {
    start_host();
    test::make_container(dir_ / "Games/Racing.qim", 40);
    test::make_header_only(dir_ / "Music.qim", 3);
    const int racing = test::catalogue(dir_ / "Games/Racing.qim", 'F');
    test::catalogue(dir_ / "Music.qim");
    // Catalogued without ever being created, so the list still holds three rows with one file
    // missing.
    test::catalogue(dir_ / "Lost.qim");
    ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
    // The host's log is printed if the insert is refused.
    ASSERT_EQ(QPXInsertContainer(0, (dir_ / "Games/Racing.qim").c_str()), QPX_INSERTED) << host_->log();
    for (ui::Language language : {ui::Language::English, ui::Language::German}) {
        use(language);
        open_window();
        ContainerModel* model = window_->container_model();
        ASSERT_EQ(model->rowCount(), 3);
        EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                  german() ? "Virtuelle CD (Beschreibung)" : "Virtual CD (description)");
        EXPECT_EQ(model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(),
                  german() ? "Größe (MB)" : "Size (MB)");
        const int row = document_->row_of(racing);
        // Column 3 is the in-use column; column 4 reads "Normal" in both languages.
        EXPECT_EQ(model->data(model->index(row, 3), Qt::DisplayRole).toString(), german() ? "Ja" : "Yes");
        EXPECT_EQ(model->data(model->index(row, 4), Qt::DisplayRole).toString(), "Normal");
        // Row 0 is F:; row 1 has nothing inserted, so its second column shows the empty-drive
        // text.
        EXPECT_EQ(window_->drive_model()->data(window_->drive_model()->index(0, 0), Qt::DisplayRole).toString(), "F:");
        EXPECT_EQ(window_->drive_model()->data(window_->drive_model()->index(1, 1), Qt::DisplayRole).toString(),
                  german() ? "Keine virtuelle CD im Laufwerk" : "No virtual CD in the drive");
        EXPECT_EQ(window_->port_host_label()->text(),
                  german() ? "Der Port-Host qpxmport läuft." : "The port host qpxmport is running.");
        EXPECT_FALSE(window_->start_host_button()->isVisible());
        save_screenshot(*window_, tag("main-window"));
    }
    // A header click sorts; a second one turns the order round; closing
    // keeps the key.
    window_->container_view()->header()->sectionClicked(5);
    EXPECT_EQ(document_->sort_key(), 6);
    window_->container_view()->header()->sectionClicked(5);
    EXPECT_EQ(document_->sort_key(), -6);
    close_window();
    // Closing the window saved the key in the view settings.
    EXPECT_EQ(load_view_settings().sorted_by, -6);
}

TEST_F(WindowTest, WithoutThePortHostTheStatusBarSaysSoAndOffersToStartIt) {
    // No host was started, so each language shows the missing-host text and the button.
    for (ui::Language language : {ui::Language::German, ui::Language::English}) {
        use(language);
        open_window();
        EXPECT_EQ(window_->port_host_label()->text().toStdString(),
                  german() ? "Der Port-Host qpxmport läuft nicht: die virtuellen Laufwerke können nicht benutzt werden."
                           : "The port host qpxmport is not running: the virtual drives cannot be used.");
        EXPECT_TRUE(window_->start_host_button()->isVisible());
        save_screenshot(*window_, tag("main-window-no-port-host"));
    }
    // The button starts it as a daemon; it then serves the drives.
    window_->start_host_button()->click();
    EXPECT_FALSE(window_->start_host_button()->isVisible()) << window_->port_host_label()->text().toStdString();
    ASSERT_TRUE(port_host_running());
    // The daemon writes its process id in the run folder; it is killed so no host outlives the
    // test.
    std::ifstream in(machine::run_dir() / "qpxmport.pid");
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    // kill with signal 0 succeeds while the process exists; this waits up to 200 × 50 ms = 10 s
    // for it to end.
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) QTest::qWait(50);
}

TEST_F(WindowTest, DialogsAndSettingsPages) {
    for (ui::Language language : {ui::Language::English, ui::Language::German}) {
        use(language);
        SettingsValues values;
        values.program = load_program_settings();
        SettingsDialog settings(*texts_, values);
        // Sized to its hint, so the clipping checks measure the dialog at its natural size.
        settings.resize(settings.sizeHint());
        EXPECT_EQ(settings.pages()->count(), 4);
        for (int page = 0; page < settings.pages()->count(); ++page) {
            settings.pages()->setCurrentIndex(page);
            save_screenshot(settings, tag("settings-page" + std::to_string(page + 1)));
            expect_no_clipped_texts(settings);
        }
        EXPECT_EQ(settings.windowTitle(), german() ? "Quoplex - Einstellungen" : "Quoplex - Settings");
        settings.close();

        DeleteDialog del(*texts_);
        save_screenshot(del, tag("delete-dialog"));
        expect_no_clipped_texts(del);
        // The option to delete the files is off when the dialog opens.
        EXPECT_FALSE(del.delete_files());
        del.close();

        // The viewer is given its text directly, not read from the log file.
        LogViewer log(*texts_, "2026-12-13 05:40 G: inserted Racing.qim\n2026-12-13 05:41 G: ejected\n");
        save_screenshot(log, tag("log-viewer"));
        log.close();
    }
}

// The column chooser: moving "Hotkey" to the shown list puts it last.
TEST(SettingsColumns, MovingAColumnToTheShownListPutsItLast) {
    application();
    ui::CatalogueTranslator texts(qpxmng_strings, ui::Language::English);
    SettingsValues values;
    // Columns 3 and 1 are shown; column 0 is not listed in the shown list yet leads the result,
    // and "Hotkey" is column 8.
    values.columns.set_shown({3, 1});
    SettingsDialog dialog(texts, values);
    ASSERT_EQ(dialog.shown_columns()->count(), 2);
    EXPECT_EQ(dialog.shown_columns()->item(0)->text(), "In use");
    const auto found = dialog.hidden_columns()->findItems("Hotkey", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    dialog.hidden_columns()->setCurrentItem(found.front());
    dialog.show_selected_column();
    // Traced: {3, 1} plus Hotkey gives {0, 3, 1, 8}; removing row 0 ("In use", column 3) then
    // gives {0, 1, 8}.
    EXPECT_EQ(dialog.values().columns.shown(), (std::vector<int>{0, 3, 1, 8}));
    dialog.shown_columns()->setCurrentRow(0);
    dialog.hide_selected_column();
    EXPECT_EQ(dialog.values().columns.shown(), (std::vector<int>{0, 1, 8}));
}

TEST_F(WindowTest, LogViewerAsksAndYesDeletesTheLog) {
    {
        // The braces close the stream, so the line is written before the window opens.
        std::ofstream(log_file_path()) << "line\n";
    }
    open_window();
    // Close the viewer, then answer the question with "No": the log stays.
    auto close_viewer_then = [&](const QString& answer) {
        QTimer::singleShot(50, [answer] {
            if (auto* viewer = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                QTimer::singleShot(50, [answer] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!box) return;
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == answer) b->click();
                });
                viewer->accept();
            }
        });
        window_->show_log();
    };
    close_viewer_then("No");
    EXPECT_TRUE(log_file_exists());
    close_viewer_then("Yes");
    EXPECT_FALSE(log_file_exists());
}

// Files dropped from a file manager are added (".qim" only, once), and a
// container dragged onto a drive is inserted there.
TEST_F(WindowTest, DroppedFilesAreAddedAndContainersDroppedOnADriveInserted) {
    start_host();
    test::make_container(dir_ / "Dropped.QIM", 40);
    // A ".txt" file is ignored; the upper-case ".QIM" is accepted, and the same file listed twice
    // is added once.
    std::ofstream(dir_ / "readme.txt") << "x";
    open_window();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "Dropped.QIM").string())),
                   QUrl::fromLocalFile(QString::fromStdString((dir_ / "readme.txt").string())),
                   QUrl::fromLocalFile(QString::fromStdString((dir_ / "Dropped.QIM").string()))});
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // Delivered as the window system would, after the drag entered it.
    static_cast<QObject*>(window_.get())->event(&drop);
    ASSERT_EQ(document_->containers().size(), 1u);
    const int index = document_->containers().front().index;
    const auto posted = bus_->posted();
    // Exactly one ImageAdded with the new number reaches the fake bus.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), notify::Notification{Message::ImageAdded, static_cast<std::uint32_t>(index), 0}), 1);

    DriveModel* drives = window_->drive_model();
    // The same data a drag of row 0 would carry.
    std::unique_ptr<QMimeData> dragged(window_->container_model()->mimeData({window_->container_model()->index(0, 0)}));
    // Row -1 with an invalid parent is the empty space below the drives.
    EXPECT_FALSE(drives->canDropMimeData(dragged.get(), Qt::MoveAction, -1, -1, QModelIndex()))
        << "empty space of the drive list takes nothing";
    // Dropped onto row 1, so the container goes into unit 1 and is read through that slot's
    // letter.
    drives->dropMimeData(dragged.get(), Qt::MoveAction, -1, -1, drives->index(1, 0));
    EXPECT_EQ(document_->slots()[1].container_index, index);
    std::vector<std::uint8_t> sector(2048);
    ASSERT_TRUE(QPXReadSectorsFromCD(document_->slots()[1].letter, 16, 1, sector.data(), 1));
    EXPECT_EQ(sector, test::expected_sector(16));

    // Insert and eject by the menu's commands.
    window_->select_container(index);
    // Inserting into unit 0 takes the container out of unit 1, so slot 1 empties.
    window_->select_slot(0);
    window_->insert_selected();
    EXPECT_EQ(document_->slots()[0].container_index, index);
    EXPECT_EQ(document_->slots()[1].path, "");
    window_->eject_selected();
    EXPECT_EQ(document_->slots()[0].path, "");
}

// A second start hands its command line to the first and shows no window.
TEST(SingleInstanceTest, ASecondStartHandsItsCommandLineOver) {
    application();
    // This test uses the real session bus, not the fake one.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    SingleInstance first({});
    ASSERT_EQ(first.role(), SingleInstance::Role::First);
    QStringList heard;
    first.on_command_line = [&](const QStringList& args) { heard = args; };

    // The real program, started again, hands over and ends at once.
    testing::TempDir dir("mngsingle");
    QProcess second;
    // The same program, started again with "/start", is expected to hand the argument to this
    // instance.
    second.start(QString(std::getenv("QPX_BIN_DIR")) + "/qpxmng", {"/start"});
    ASSERT_TRUE(second.waitForStarted(5000));
    // Polls for up to 10 s for the handed-over command line.
    for (int i = 0; i < 200 && heard.isEmpty(); ++i) QTest::qWait(50);
    EXPECT_EQ(heard, QStringList{"/start"});
    // The second process may already have ended before this check.
    if (second.state() != QProcess::NotRunning) {
        ASSERT_TRUE(second.waitForFinished(10000));
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace
}  // namespace qpx::manager
