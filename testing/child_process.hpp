#pragma once
// An emulator ends with the test that started it, even when the test crashes: a survivor would keep the
// test's output pipe open and hold the whole test run until its time-out.
#include <QProcess>
#include <csignal>
#include <sys/prctl.h>

namespace lumetra::testing {

inline void endWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace lumetra::testing
