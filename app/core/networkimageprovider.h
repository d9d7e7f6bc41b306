#pragma once

#include <QQuickAsyncImageProvider>

// "image://net/<url>": fetches a logo or poster over HTTP(S), decodes it at the width the view
// asks for (sourceSize.width) and keeps the decoded image in ImageCache. A failed fetch or
// decode answers an error, and the view shows its fallback icon.
class NetworkImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char *kId = "net";

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};
