// local-storage.json as found on disk: the reads the windows make, then a change and a removal.
#include "core/app/local_storage.hpp"
#include "data_dir.hpp"

using lumetra::app::LocalStorage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumetra::fuzz::writeDataFile(lumetra::app::kLocalStorageFileName, data, size);
    LocalStorage storage(lumetra::fuzz::dataDir());
    (void)storage.items();
    (void)storage.getItem(lumetra::app::kActiveProfileIdKey);
    (void)storage.getItem(lumetra::app::kThemeKey);
    (void)storage.setItem(lumetra::app::kSidebarCollapsedKey, "true");
    (void)storage.removeItem(lumetra::app::kThemeKey);
    (void)storage.items();
    return 0;
}
