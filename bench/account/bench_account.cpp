// First sync of 10 000 pending rows (one request per row) and a no-change sync of the synced database,
// against the cloud emulator on loopback. Prints the medians: rows per second of the first sync over
// three fresh databases (each a new account), and the no-change sync's time over five runs.
#include "core/account/account_service.hpp"
#include "core/ask/chat_store.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "testing/cloud/cloud_emulator.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace lumetra;

namespace {

// Runs the event loop until done; it sleeps between events, as the application's does.
void spin(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

QCoro::Task<void> then(QCoro::Task<void> task, bool& done) {
    co_await std::move(task);
    done = true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A device with its own database of `rows` pending rows: one profile and its saved words.
struct Device {
    Device(testing::CloudEmulator& cloud, int rows)
        : store((dir.path() + "/lumetra.db").toStdString()), chat([] { return std::int64_t(0); }),
          service(account::AccountDeps{
              store,
              chat,
              bus,
              &keys,
              [&cloud] {
                  return account::CloudEndpoints{cloud.baseUrl(), cloud.publishableKey()};
              },
              [] { return std::string("https://lumetra.dev"); },
              {},
              {},
              {}}) {
        service.start();
        spin([&] { return !service.auth().snapshot().initializing; });
        const auto profile =
            store.db()
                .execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) "
                         "VALUES ('en', 'B1', 'en')")
                .lastInsertId;
        store.db().execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2) "
            "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
            "SELECT $1, 'word ' || i, 'en', 'slovo ' || i, 'ru' FROM n",
            {profile, rows - 1});
    }

    // Signs in by the e-mail code; the sign-in starts the first sync. Returns its rows per second.
    double signInAndSync(testing::CloudEmulator& cloud, const std::string& email) {
        bool done = false;
        auto request = then(service.auth().signInWithMagicLink(email), done);
        spin([&] { return done; });
        const std::string code = cloud.mails().back()["code"];
        const auto start = std::chrono::steady_clock::now();
        done = false;
        auto verify = then(service.auth().verifyOtp(code), done);
        spin([&] { return done && service.sync().runCount() >= 1 && !service.sync().snapshot().isSyncing; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int pushed = service.sync().lastStats().pushed;
        std::printf("  first sync: %d rows in %.2f s = %.0f rows/s%s\n", pushed, seconds, pushed / seconds,
                    service.sync().snapshot().lastError ? " (FAILED)" : "");
        std::fflush(stdout);
        return pushed / seconds;
    }

    double noChangeSyncMs() {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        auto run = then(service.sync().runSync(), done);
        spin([&] { return done; });
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    QTemporaryDir dir;
    store::Store store;
    ask::ChatStore chat;
    ipc::EventBus bus;
    platform::fake::FakeKeyStore keys;
    account::AccountService service;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10'000;
    testing::CloudEmulator cloud;

    std::vector<double> rates;
    std::unique_ptr<Device> last;
    for (int round = 0; round < 3; ++round) {
        last = std::make_unique<Device>(cloud, rows);
        rates.push_back(last->signInAndSync(cloud, "bench" + std::to_string(round) + "@example.com"));
    }
    std::printf("first sync of %d pending rows: median %.0f rows/s of 3 (target >= 500)\n", rows,
                median(rates));

    std::vector<double> times;
    for (int i = 0; i < 5; ++i)
        times.push_back(last->noChangeSyncMs());
    std::printf("no-change sync of %d synced rows: median %.0f ms of 5 (target < 1000)\n", rows,
                median(times));
    return 0;
}
