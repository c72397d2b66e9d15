// settings.json as found on disk: every key read, each kind of typed read, then a write that keeps the keys
// it does not know.
#include "core/app/settings_store.hpp"
#include "data_dir.hpp"

using lumetra::app::SettingsStore;
namespace setting = lumetra::app::setting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumetra::fuzz::writeDataFile(lumetra::app::kSettingsFileName, data, size);
    SettingsStore store(lumetra::fuzz::dataDir());
    (void)store.all();
    (void)store.load(setting::interfaceLanguage);
    (void)store.load(setting::dismissedUpdateVersion);
    (void)store.load(setting::terminalApps);
    (void)store.save(setting::showPopup, false);
    (void)store.all();
    return 0;
}
