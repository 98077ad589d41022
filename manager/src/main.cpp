// qpxmng: the management program of the containers and emulated drives.
//   qpxmng [/search | /start | CONTAINER.qim]
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>

#include "catalogue_document.h"
#include "main_window.h"
#include "messages/catalogue_translator.h"
#include "program_settings.h"
#include "qpxdrv.h"
#include "qt_message_sink.h"
#include "single_instance.h"

extern const char qpxmng_strings[];

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("qpxmng");
    app.setDesktopFileName("qpxmng");
    qpx::ui::CatalogueTranslator texts(qpxmng_strings);
    // With the catalogue installed as the application translator, Qt's own texts are looked up
    // through it as well.
    app.installTranslator(&texts);

    QStringList arguments = app.arguments().mid(1);
    qpx::manager::SingleInstance instance(arguments);
    // When another instance is already running, this start passes its arguments to it and exits
    // without opening a window.
    if (instance.role() == qpx::manager::SingleInstance::Role::HandedOver) return 0;

    // The default container folder is where the program works.
    const auto settings = qpx::manager::load_program_settings();
    std::error_code ec;
    // The error code is ignored, so if the folder is missing or can't be entered, the program
    // keeps its current directory.
    if (!settings.default_image_path.empty()) std::filesystem::current_path(settings.default_image_path, ec);

    // These are the session messages this process subscribes to. Main window and document react to
    // them.
    const qpx::notify::Message registered[] = {
        qpx::notify::Message::ImageChanged, qpx::notify::Message::IndexChanged,
        qpx::notify::Message::DriveChanged, qpx::notify::Message::ImageAdded,
        qpx::notify::Message::ImageDeleted, qpx::notify::Message::ShowTrayIcon,
    };
    auto notifier = qpx::notify::connect_session(registered);
    qpx::manager::QtMessageSink messages(texts.text(128));
    qpx::manager::CatalogueDocument document(texts.table(), *notifier, messages);
    const auto program_dir = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    qpx::manager::MainWindow window(texts, document, *notifier, program_dir);
    // The message sink gets its parent only now, because the window is built after the document
    // that uses the sink.
    messages.set_parent(&window);
    // Command lines that later starts pass on go to the window just as if they were this process's
    // own arguments.
    instance.on_command_line = [&window](const QStringList& args) { window.take_command_line(args); };

    window.start();
    window.show();
    if (QPXGetNumberOfUnits() <= 0) QMessageBox::warning(&window, texts.text(128), texts.text(61232));
    // This process's own arguments are handled only after start(), so the document is already open
    // when files are added.
    if (!arguments.isEmpty()) window.take_command_line(arguments);
    return app.exec();
}
