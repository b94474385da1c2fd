#pragma once
// The desktop portal (xdg-desktop-portal) on the session bus, for the Wayland backends: which
// portal interfaces exist, and the portal's request pattern (a
// method returns a Request object whose Response signal later carries the answer). User-interface
// thread only.
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace zaq {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// Whether the portal on the session bus has the interface (e.g. "org.freedesktop.portal.ScreenCast");
// starts the portal when the bus activates it. False without a session bus.
bool desktopPortalOffers(const QString& interface);

// The answer to a request: code 0 success, 1 cancelled by the user, 2 anything else (also a failed
// call and a portal that went away before answering).
struct PortalResponse {
    unsigned code = 2;
    QVariantMap results;
    bool succeeded() const { return code == 0; }
};

// An object path found in a portal's results, given as a string or as an object path; empty when
// it is neither.
QString portalObjectPath(const QVariant& value);

// A token for the portal's handle_token and session_handle_token options, unique in the process.
QString portalToken();

// Calls `method` of `interface` on the portal; the last of `arguments` is the options map, to which a
// handle_token is added. `done` runs once, from the event loop, with the answer.
void portalRequest(const QString& interface, const QString& method, QVariantList arguments,
                   std::function<void(const PortalResponse&)> done);

// The same, returning the answer; runs a local event loop until it comes.
PortalResponse portalRequestAndWait(const QString& interface, const QString& method, QVariantList arguments);

}  // namespace zaq
