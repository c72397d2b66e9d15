#pragma once
// A loopback TCP relay between a device and the cloud emulator that misbehaves on request, as a real
// network does: it can slow every request, let a request reach the server but lose its answer, or cut the
// link altogether. Requests are recognised by their first line ("POST /rest/v1/corrections ...").
#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::testing {

class Relay : public QObject {
public:
    // upstreamPort: the emulator's loopback port.
    explicit Relay(int upstreamPort);
    ~Relay() override;

    std::string url() const; // http://127.0.0.1:<port>

    // The next `times` requests of this method whose path starts with the prefix reach the server,
    // which acts on them, but their answers are lost: the device's connection closes instead.
    void dropReplies(std::string method, std::string pathPrefix, int times = 1);
    // Every request whose path starts with the prefix waits this long before it is passed on.
    void setDelayMs(int ms, std::string pathPrefix = "/") {
        delayMs_ = ms;
        delayPrefix_ = std::move(pathPrefix);
    }
    // Once `after` matching requests went through, the next one cuts the link: every connection closes
    // and new ones are refused until restore().
    void cutAfter(std::string method, std::string pathPrefix, int after);
    void cut();
    void restore() { cut_ = false; }
    bool isCut() const { return cut_; }

    int droppedReplies() const { return dropped_; }
    // The first lines of the requests passed on, in order.
    const std::vector<std::string>& forwarded() const { return forwarded_; }

private:
    struct Rule {
        std::string method;
        std::string pathPrefix;
        int count = 0;
        bool matches(const std::string& requestLine) const;
    };
    struct Link;
    void accept();
    void fromDevice(Link& link);
    void passOn(Link& link, const QByteArray& data);
    void fromServer(Link& link);
    void close(Link& link);

    int upstreamPort_;
    QTcpServer server_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<Rule> drops_;
    std::vector<Rule> cuts_;
    int delayMs_ = 0;
    std::string delayPrefix_;
    bool cut_ = false;
    int dropped_ = 0;
    std::vector<std::string> forwarded_;
};

} // namespace lumetra::testing
