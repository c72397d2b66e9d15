#pragma once
// Scripting of the fake desktop for browser tests in serve mode: what the "focused application" has selected,
// what was pasted and notified, and hotkey flows started on demand. Registered only in serve mode.
#include "core/platform/fake/fake_platform.hpp"
#include "shell/app_core.hpp"

namespace lumetra::shell {

void registerServeTestCommands(AppCore& core, platform::fake::FakePlatform& fake);

} // namespace lumetra::shell
