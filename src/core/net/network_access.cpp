#include "core/net/network_access.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cstring>

namespace lumetra::net {

namespace {

// A body that can be read once only: Qt cannot rewind it for a second sending.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; } // Qt asks before a resend: there is none
    qint64 bytesAvailable() const override { return data_.size() - offset_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min(max, qint64(data_.size()) - offset_);
        if (n <= 0)
            return -1;
        std::memcpy(out, data_.constData() + offset_, size_t(n));
        offset_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 offset_ = 0;
};

bool isPost(QNetworkAccessManager::Operation op, const QNetworkRequest& request) {
    if (op == QNetworkAccessManager::PostOperation)
        return true;
    return op == QNetworkAccessManager::CustomOperation &&
           request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray().toUpper() == "POST";
}

} // namespace

QNetworkReply* NetworkAccess::createRequest(Operation op, const QNetworkRequest& request, QIODevice* body) {
    if (!isPost(op, request))
        return QNetworkAccessManager::createRequest(op, request, body);
    const QByteArray data = body ? body->readAll() : QByteArray();
    QNetworkRequest once(request);
    once.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
    // Streamed as it is, so Qt keeps no copy it could send a second time.
    once.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* upload = new OneShotBody(data);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, once, upload);
    upload->setParent(reply);
    return reply;
}

} // namespace lumetra::net
