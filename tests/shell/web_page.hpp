// Running script in a page of the real QtWebEngine from the shell tests.
#pragma once

#include "support/test_support.hpp"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lumetra::test {

// The script's value, waiting up to 5 s for it (an invalid QVariant when none came).
inline QVariant evaluate(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    waitUntil([&] { return done; }, 5000);
    return result;
}

} // namespace lumetra::test
