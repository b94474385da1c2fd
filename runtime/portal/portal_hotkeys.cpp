/*
 * System-wide hot keys on Wayland: the desktop portal's GlobalShortcuts.
 *
 * A Wayland client sees keys only while one of its surfaces has the focus; the portal lets the
 * desktop deliver shortcuts whatever has the focus, and lets the user see and change their triggers
 * in the desktop's settings. Each key becomes a shortcut named after it ("F2", "CTRL+F2"), with that
 * as its preferred trigger and a description the program gives. The described keys are offered when
 * the session is made: some desktops (KDE's portal in Debian 12) bind only what CreateSession brings
 * and answer BindShortcuts with an empty list. A key the session did not bind is bound with the
 * whole list again (a bind describes the session's shortcuts as a whole), waiting for the answer:
 * the key is refused when the desktop does not list it as bound. An Activated signal of
 * our session is relayed from the event loop, as a key press is.
 */
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <vector>

#include "runtime/portal/desktop_portal.h"
#include "runtime/hotkeys.h"

namespace zaq {
namespace {

constexpr char kGlobalShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace zaq

Q_DECLARE_METATYPE(zaq::PortalShortcut)

namespace zaq {
namespace {

// The key's name in the portal's trigger syntax; empty for keys we do not offer.
QString triggerName(int modifiers, int virtualKey)
{
    QString key;
    if (virtualKey >= 112 && virtualKey <= 135) {
        key = QStringLiteral("F%1").arg(virtualKey - 111);
    } else if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z')) {
        key = QString(QChar(virtualKey)).toLower();
    } else {
        return {};
    }
    QStringList parts;
    if (modifiers & HotkeyControl) {
        parts << QStringLiteral("CTRL");
    }
    if (modifiers & HotkeyAlt) {
        parts << QStringLiteral("ALT");
    }
    if (modifiers & HotkeyShift) {
        parts << QStringLiteral("SHIFT");
    }
    if (modifiers & HotkeyWin) {
        parts << QStringLiteral("LOGO");
    }
    parts << key;
    return parts.join(QLatin1Char('+'));
}

PortalShortcut describedShortcut(const std::vector<HotkeyDescription>& descriptions, const QString& name,
                                 int virtualKey, int modifiers)
{
    QString description = name;
    for (const HotkeyDescription& entry : descriptions) {
        if (entry.virtualKey == virtualKey && entry.modifiers == modifiers) {
            description = entry.text;
        }
    }
    return {name, {{QStringLiteral("description"), description}, {QStringLiteral("preferred_trigger"), name}}};
}

// The names in a portal answer's shortcut list (a(sa{sv})); empty when it is missing or malformed.
QStringList boundNames(const QVariant& shortcuts)
{
    if (!shortcuts.canConvert<QDBusArgument>()) {
        return {};
    }
    const QDBusArgument argument = shortcuts.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(sa{sv})")) {
        return {};
    }
    QList<PortalShortcut> list;
    argument >> list;
    QStringList names;
    for (const PortalShortcut& entry : list) {
        names << entry.id;
    }
    return names;
}

class PortalHotkeyBackend final : public QObject, public HotkeyBackend {
    Q_OBJECT
public:
    PortalHotkeyBackend(QString session, std::vector<HotkeyDescription> descriptions, QStringList bound)
        : session_(std::move(session)), descriptions_(std::move(descriptions)), bound_(std::move(bound))
    {
        QDBusConnection::sessionBus().connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                              QString::fromLatin1(kGlobalShortcuts), QStringLiteral("Activated"), this,
                                              SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }
    ~PortalHotkeyBackend() override
    {
        // Closing the session releases its shortcuts.
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), session_,
                                           QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")),
            QDBus::NoBlock);
    }

    bool grab(int id, int modifiers, int virtualKey) override
    {
        const QString name = triggerName(modifiers, virtualKey);
        if ((modifiers & ~(HotkeyAlt | HotkeyControl | HotkeyShift | HotkeyWin)) != 0 || name.isEmpty()) {
            return false;
        }
        for (const Registration& registration : registrations_) {
            if (registration.name == name) {
                return false;  // already registered, as the original platform answers
            }
        }
        if (!bound_.contains(name)) {
            QList<PortalShortcut> shortcuts;
            for (const Registration& registration : registrations_) {
                shortcuts << shortcut(registration.name, registration.virtualKey, registration.modifiers);
            }
            shortcuts << shortcut(name, virtualKey, modifiers);
            const PortalResponse answer = portalRequestAndWait(
                QString::fromLatin1(kGlobalShortcuts), QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(), QVariantMap()});
            if (!answer.succeeded()) {
                return false;
            }
            bound_ = boundNames(answer.results.value(QStringLiteral("shortcuts")));
            if (!bound_.contains(name)) {
                return false;
            }
        }
        registrations_.push_back({id, name, virtualKey, modifiers});
        return true;
    }

private slots:
    void activated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong, const QVariantMap&)
    {
        if (session.path() != session_) {
            return;  // another program's session
        }
        for (const Registration& registration : registrations_) {
            if (registration.name == shortcutId) {
                const int id = registration.id;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [id] { relayHotkey(id); }, Qt::QueuedConnection);
                return;
            }
        }
    }

private:
    struct Registration {
        int id;
        QString name;
        int virtualKey;
        int modifiers;
    };

    PortalShortcut shortcut(const QString& name, int virtualKey, int modifiers) const
    {
        return describedShortcut(descriptions_, name, virtualKey, modifiers);
    }

    QString session_;
    std::vector<HotkeyDescription> descriptions_;
    QStringList bound_;  // the shortcuts the desktop has bound for the session
    std::vector<Registration> registrations_;
};

}  // namespace

std::unique_ptr<HotkeyBackend> makePortalHotkeyBackend(std::vector<HotkeyDescription> descriptions)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    QList<PortalShortcut> shortcuts;
    for (const HotkeyDescription& entry : descriptions) {
        if (const QString name = triggerName(entry.modifiers, entry.virtualKey); !name.isEmpty()) {
            shortcuts << describedShortcut(descriptions, name, entry.virtualKey, entry.modifiers);
        }
    }
    const PortalResponse answer = portalRequestAndWait(
        QString::fromLatin1(kGlobalShortcuts), QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("session_handle_token"), portalToken()},
                     {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}}});
    const QString session = portalObjectPath(answer.results.value(QStringLiteral("session_handle")));
    if (!answer.succeeded() || session.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<PortalHotkeyBackend>(session, std::move(descriptions),
                                                 boundNames(answer.results.value(QStringLiteral("shortcuts"))));
}

}  // namespace zaq

#include "portal_hotkeys.moc"
