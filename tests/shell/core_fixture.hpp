#pragma once
// An assembled core for the shell tests: a scratch folder for its files, the fake desktop, and the channels
// its commands are called and its events heard through.
#include "core/platform/fake/fake_platform.hpp"
#include "shell/app_core.hpp"
#include "support/test_support.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::test {

struct CoreFixture {
    ScratchDir dir;
    platform::fake::FakePlatform fake;
    shell::Channels channels;
    std::unique_ptr<shell::AppCore> core;

    shell::Paths paths() const { return shell::Paths::under(QString::fromStdString(dir.path())); }
    // A new core on the folder's files, the earlier one gone first; false when the folders cannot be made.
    bool buildCore() {
        core.reset();
        const shell::Paths where = paths();
        if (!where.ensure())
            return false;
        core = std::make_unique<shell::AppCore>(where, fake.platform(), channels);
        return true;
    }
    nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                        platform::WindowLabel window = platform::WindowLabel::Main) {
        return run(channels.registry.invoke(window, name, args.dump()));
    }
};

} // namespace lumetra::test
