#pragma once

#include <QByteArray>
#include <QString>

namespace zentavo::service::html {

// Text made safe for element content and quoted attribute values.
QString escape(const QString &text);

// A complete page: title, the optional signed-in header line and the body markup.
// body must already be escaped markup.
QByteArray page(const QString &title, const QString &body, const QString &headerExtra = {});

// The stylesheet every page links to (served at /assets/zentavo.css).
QByteArray stylesheet();

QByteArray privacyPolicyPage();
QByteArray termsOfServicePage();

} // namespace zentavo::service::html
