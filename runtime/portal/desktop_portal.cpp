/*
 * Requests to the desktop portal through QtDBus.
 *
 * A portal method answers at once with the path of a Request object and later, once the desktop
 * has asked the user or done the work, that object emits Response. The path is predictable from
 * our unique bus name and the handle_token we pass, so the Response is subscribed to before the
 * call: an answer sent quickly cannot be missed. Signals are accepted from the portal's service
 * name only (QtDBus matches the sender against its owner). A portal that leaves the bus before
 * answering ends the request as failed, so no caller waits forever.
 */
#include "runtime/portal/desktop_portal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <limits>
#include <memory>

namespace zaq {
namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";

class PendingRequest : public QObject {
    Q_OBJECT
public:
    explicit PendingRequest(std::function<void(const PortalResponse&)> done) : done_(std::move(done)) {}

    // Listens for the Response of the Request object at `path`.
    bool listen(const QString& path)
    {
        if (path == listened_) {
            return true;
        }
        listened_ = path;
        return QDBusConnection::sessionBus().connect(QString::fromLatin1(kPortalService), path,
                                                     QString::fromLatin1(kRequestInterface),
                                                     QStringLiteral("Response"), this,
                                                     SLOT(response(uint, QVariantMap)));
    }

public slots:
    void response(uint code, const QVariantMap& results) { finish({code, results}); }
    void fail() { finish({}); }

private:
    void finish(const PortalResponse& answer)
    {
        if (!done_) {
            return;
        }
        QDBusConnection::sessionBus().disconnect(QString::fromLatin1(kPortalService), listened_,
                                                 QString::fromLatin1(kRequestInterface),
                                                 QStringLiteral("Response"), this,
                                                 SLOT(response(uint, QVariantMap)));
        const auto done = std::move(done_);
        done_ = nullptr;
        deleteLater();
        done(answer);
    }

    std::function<void(const PortalResponse&)> done_;
    QString listened_;
};

}  // namespace

bool desktopPortalOffers(const QString& interface)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    // Every portal interface has a version property; reading it also starts the portal.
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                      QString::fromLatin1(kPortalPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 25000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
        && reply.arguments().front().value<QDBusVariant>().variant().toUInt() >= 1;
}

QString portalObjectPath(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

QString portalToken()
{
    static unsigned counter = 0;
    return QStringLiteral("zaq%1").arg(++counter);
}

void portalRequest(const QString& interface, const QString& method, QVariantList arguments,
                   std::function<void(const PortalResponse&)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* request = new PendingRequest(std::move(done));
    if (!bus.isConnected() || arguments.isEmpty() || arguments.back().typeId() != QMetaType::QVariantMap) {
        QMetaObject::invokeMethod(request, &PendingRequest::fail, Qt::QueuedConnection);
        return;
    }
    const QString token = portalToken();
    QVariantMap options = arguments.back().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.back() = options;
    // The Request's path: our unique name without its colon, dots as underscores, then the token.
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    request->listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kPortalService), bus,
                                            QDBusServiceWatcher::WatchForUnregistration, request);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, request, &PendingRequest::fail);

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                       QString::fromLatin1(kPortalPath), interface, method);
    call.setArguments(arguments);
    // No reply time-out: Start waits for the user's answer to the desktop's dialog.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, std::numeric_limits<int>::max()), request);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        call->deleteLater();
        // An older portal may pick another path than the predicted one: listen there too.
        if (reply.isError() || !request->listen(reply.value().path())) {
            request->fail();
        }
    });
}

PortalResponse portalRequestAndWait(const QString& interface, const QString& method, QVariantList arguments)
{
    // Shared: should the loop be left early (the application quitting), the answer still has a home.
    struct Wait {
        bool answered = false;
        PortalResponse answer;
        QPointer<QEventLoop> loop;
    };
    auto wait = std::make_shared<Wait>();
    portalRequest(interface, method, std::move(arguments), [wait](const PortalResponse& answer) {
        wait->answered = true;
        wait->answer = answer;
        if (wait->loop) {
            wait->loop->quit();
        }
    });
    if (!wait->answered) {
        QEventLoop loop;
        wait->loop = &loop;
        loop.exec();
    }
    return wait->answered ? wait->answer : PortalResponse{};
}

}  // namespace zaq

#include "desktop_portal.moc"
