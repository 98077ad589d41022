/*
 * Keeps one management program per session over the session D-Bus. The constructor either claims
 * kBusName and exports HandOver on "/", or calls HandOver on the program holding the name and
 * records whether that call was answered; later starts reach a first instance through HandOver,
 * which passes their arguments to on_command_line.
 */
#include "single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace qpx::manager {

SingleInstance::SingleInstance(const QStringList& arguments, QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the role stays NoBus.
    if (!bus.isConnected()) return;
    if (bus.registerService(kBusName)) {
        // Only Q_SCRIPTABLE slots are exported, so HandOver is the one method callers can reach.
        bus.registerObject("/", this, QDBusConnection::ExportScriptableSlots);
        role_ = Role::First;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, "/", kBusName, "HandOver");
    call << arguments;
    // Blocks for up to 10 seconds; an error reply or a timeout gives NoBus, not HandedOver.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    role_ = reply.type() == QDBusMessage::ReplyMessage ? Role::HandedOver : Role::NoBus;
}

void SingleInstance::HandOver(const QStringList& arguments) {
    // While on_command_line is unset, handed-over arguments are dropped.
    if (on_command_line) on_command_line(arguments);
}

}  // namespace qpx::manager
