/*
 * Gives tests a wait that keeps Qt events flowing, plus small file helpers that throw when a file
 * cannot be opened, so a broken setup is not mistaken for empty data.
 */
#include "support/test_support.hpp"

#include <QEventLoop>
#include <QTimer>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumetra::test {

ScratchDir::ScratchDir() {
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary directory");
}

bool waitUntil(const std::function<bool()>& pred, int ms) {
    // A condition that already holds returns at once, without running any events.
    if (pred())
        return true;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    bool met = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (pred()) {
            met = true;
            loop.quit();
        }
    });
    // With the loop as its context, the timeout is dropped if the loop ends earlier and is
    // destroyed.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
    // A condition seen to hold is the answer: asking again may not say the same (a child reaped by the
    // first look has gone).
    return met || pred();
}

std::string sourceDir() {
    const char* dir = std::getenv("LUMETRA_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    // Replaces existing content; binary mode keeps line endings as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << content;
}

} // namespace lumetra::test
