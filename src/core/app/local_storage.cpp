/*
 * Keeps string items in one JSON file that is read again on each access, with no copy held in
 * memory. The item methods take mutex_ and go through load() to read or update() to read, change
 * and write, and both of these expect the lock to be held already. onChanged runs after a
 * successful write and after the lock is released, so a handler may call back into this object
 * without deadlocking on the non-recursive mutex.
 */
#include "core/app/local_storage.hpp"

#include "core/base/json_file.hpp"

#include <vector>

namespace lumetra::app {

LocalStorage::LocalStorage(std::string dataDir) : path_(std::move(dataDir) + "/" + kLocalStorageFileName) {}

Result<std::map<std::string, std::string>> LocalStorage::load() {
    auto file = readJsonObjectFile(path_);
    if (!file)
        return Error{file.error()};
    std::map<std::string, std::string> items;
    // Web storage holds strings only; other entries in the file are left alone but never reported.
    for (auto it = file.value().begin(); it != file.value().end(); ++it) {
        if (it->is_string())
            items[it.key()] = it->get<std::string>();
    }
    return items;
}

Result<bool> LocalStorage::update(const std::function<bool(nlohmann::json&)>& change) {
    auto file = readJsonObjectFile(path_);
    if (!file)
        return Error{file.error()};
    // False means nothing changed, so the file is not written; the caller can tell this from a
    // failure, which comes back as an Error.
    if (!change(file.value()))
        return false;
    if (auto saved = writeJsonFile(path_, file.value()); !saved)
        return Error{saved.error()};
    return true;
}

Result<std::optional<std::string>> LocalStorage::getItem(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto items = load();
    if (!items)
        return Error{items.error()};
    auto it = items.value().find(key);
    if (it == items.value().end())
        return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Result<void> LocalStorage::setItem(const std::string& key, const std::string& value) {
    {
        std::lock_guard lock(mutex_);
        auto changed = update([&](nlohmann::json& object) {
            object[key] = value;
            return true;
        });
        if (!changed)
            return Error{changed.error()};
    }
    if (onChanged)
        onChanged(key, value);
    return {};
}

Result<void> LocalStorage::removeItem(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        // erase returns the number of keys removed, 0 or 1; on 0 update() skips the write and the
        // early return below skips onChanged.
        auto changed = update([&](nlohmann::json& object) { return object.erase(key) > 0; });
        if (!changed)
            return Error{changed.error()};
        if (!changed.value())
            return {};
    }
    if (onChanged)
        onChanged(key, std::nullopt);
    return {};
}

Result<void> LocalStorage::clear() {
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex_);
        auto changed = update([&](nlohmann::json& object) {
            // The keys are gathered before the object is emptied, because onChanged needs them
            // later. An already empty object gives no keys, so nothing is written or reported.
            for (auto it = object.begin(); it != object.end(); ++it)
                removed.push_back(it.key());
            object = nlohmann::json::object();
            return !removed.empty();
        });
        if (!changed)
            return Error{changed.error()};
    }
    if (onChanged) {
        for (const auto& key : removed)
            onChanged(key, std::nullopt);
    }
    return {};
}

Result<std::map<std::string, std::string>> LocalStorage::items() {
    std::lock_guard lock(mutex_);
    return load();
}

} // namespace lumetra::app
