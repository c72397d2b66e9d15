#pragma once
// The application's network access: a QNetworkAccessManager that never sends a POST twice on its own.
// Qt's HTTP layer silently repeats a request whose connection closed before the answer came; for a POST
// the server may already have acted on the first one (stored a row, billed a model call), so here the
// repeat fails instead (QNetworkReply::ContentReSendError) and the caller decides whether to try again.
// A POST body is read whole when the request is made.
#include <QNetworkAccessManager>

namespace lumetra::net {

class NetworkAccess : public QNetworkAccessManager {
public:
    explicit NetworkAccess(QObject* parent = nullptr) : QNetworkAccessManager(parent) {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* body) override;
};

} // namespace lumetra::net
