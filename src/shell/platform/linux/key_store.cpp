#include "shell/platform/linux/key_store.hpp"

#include <QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace lumetra::shell::linux_backend {

namespace {

// Runs a job to its end. The finished signal is also caught if a backend emits it from inside start().
QCoro::Task<void> runJob(QKeychain::Job& job) {
    bool finished = false;
    auto connection =
        QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
    job.start();
    if (!finished)
        co_await qCoro(&job, &QKeychain::Job::finished);
    QObject::disconnect(connection);
}

std::string errorText(const QKeychain::Job& job) {
    const QString text = job.errorString();
    if (!text.isEmpty())
        return text.toStdString();
    return "key store error " + std::to_string(int(job.error()));
}

} // namespace

QCoro::Task<Result<std::optional<std::string>>> SecretServiceKeyStore::read(const std::string& service,
                                                                            const std::string& account) {
    if (auto it = known_.find({service, account}); it != known_.end())
        co_return std::optional<std::string>(it->second);
    const int writes = writes_;
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromStdString(service));
    job->setAutoDelete(false);
    job->setKey(QString::fromStdString(account));
    co_await runJob(*job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::optional<std::string>();
    if (job->error() != QKeychain::NoError)
        co_return Error{errorText(*job)};
    std::string secret = job->textData().toStdString();
    if (writes == writes_) // a write meanwhile may have replaced what this read found
        known_[{service, account}] = secret;
    co_return std::optional<std::string>(std::move(secret));
}

QCoro::Task<Result<void>> SecretServiceKeyStore::write(const std::string& service, const std::string& account,
                                                       const std::string& secret) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromStdString(service));
    job->setAutoDelete(false);
    job->setKey(QString::fromStdString(account));
    job->setTextData(QString::fromStdString(secret));
    // Whatever the outcome, the item may no longer hold what was known of it.
    known_.erase({service, account});
    ++writes_;
    co_await runJob(*job);
    if (job->error() != QKeychain::NoError)
        co_return Error{errorText(*job)};
    known_[{service, account}] = secret;
    co_return Result<void>{};
}

} // namespace lumetra::shell::linux_backend
