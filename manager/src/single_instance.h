// One management program per session: the first claims a well-known name
// on the session bus; a later start hands its command line to it and ends.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

namespace qpx::manager {

inline constexpr const char* kBusName = "org.quoplex.Manager";

class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quoplex.Manager")
public:
    enum class Role { First, HandedOver, NoBus };
    // Claims the name or hands `arguments` to the program holding it.
    explicit SingleInstance(const QStringList& arguments, QObject* parent = nullptr);
    Role role() const { return role_; }

    // Called with the command lines later starts hand over.
    std::function<void(const QStringList&)> on_command_line;

public Q_SLOTS:
    Q_SCRIPTABLE void HandOver(const QStringList& arguments);

private:
    Role role_ = Role::NoBus;
};

}  // namespace qpx::manager
