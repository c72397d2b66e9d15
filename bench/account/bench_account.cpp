// First sync of 10 000 pending rows (one request per row) and a no-change sync, against the cloud
// emulator on loopback. Prints rows per second and the no-change sync's median time.
#include "core/account/account_service.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "testing/cloud/cloud_emulator.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace lumetra;

namespace {

void spin(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QCoro::Task<void> then(QCoro::Task<void> task, bool& done) {
    co_await std::move(task);
    done = true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10'000;
    testing::CloudEmulator cloud;
    QTemporaryDir dir;
    store::Store store((dir.path() + "/lumetra.db").toStdString());
    ask::ChatStore chat([] { return std::int64_t(0); });
    ipc::EventBus bus;
    platform::fake::FakeKeyStore keys;
    account::AccountService service(
        account::AccountDeps{store,
                             chat,
                             bus,
                             &keys,
                             [&] {
                                 return account::CloudEndpoints{cloud.baseUrl(), cloud.publishableKey()};
                             },
                             [] { return std::string("https://lumetra.dev"); },
                             {},
                             {},
                             {}});
    service.start();
    spin([&] { return !service.auth().snapshot().initializing; });

    const auto profile = store.db()
                             .execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) "
                                      "VALUES ('en', 'B1', 'en')")
                             .lastInsertId;
    store.db().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2) "
        "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
        "SELECT $1, 'word ' || i, 'en', 'slovo ' || i, 'ru' FROM n",
        {profile, rows - 1});

    bool done = false;
    auto request = then(service.auth().signInWithMagicLink("bench@example.com"), done);
    spin([&] { return done; });
    const std::string code = cloud.mails().back()["code"];
    const auto start = std::chrono::steady_clock::now();
    done = false;
    auto verify = then(service.auth().verifyOtp(code), done);
    spin([&] { return done && service.sync().runCount() >= 1 && !service.sync().snapshot().isSyncing; });
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int pushed = service.sync().lastStats().pushed;
    std::printf("first sync: %d rows in %.2f s = %.0f rows/s (target >= 500)\n", pushed, first,
                pushed / first);
    std::fflush(stdout);

    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        done = false;
        auto run = then(service.sync().runSync(), done);
        spin([&] { return done; });
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("no-change sync of %d synced rows: median %.0f ms of 5 (target < 1000)\n", pushed, times[2]);
    return 0;
}
