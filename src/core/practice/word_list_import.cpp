#include "core/practice/word_list_import.hpp"

#include "core/base/csv.hpp"

#include <QFile>
#include <QString>
#include <memory>

namespace lumetra::practice {

using nlohmann::json;

std::string wordListText(std::string_view fileText) {
    const auto firstLine = fileText.substr(0, fileText.find('\n'));
    const char delimiter = firstLine.find('\t') != std::string_view::npos ? '\t' : ',';
    auto records = csv::parse(fileText, delimiter);
    if (!records.empty() && records.front().size() >= 2 && records.front()[0] == "front" &&
        records.front()[1] == "back")
        records.erase(records.begin());
    std::string out;
    for (const auto& record : records) {
        if (record.empty())
            continue;
        // "Add words" takes what a word means and finds the word: the back of a card, where a record has one.
        std::string item = record.size() >= 2 && !record[1].empty() ? record[1] : record.front();
        for (char& c : item)
            if (c == '\n' || c == '\r')
                c = ' ';
        out += item;
        out += '\n';
    }
    return out;
}

namespace {

QCoro::Task<json> importWordList(std::shared_ptr<WordListImportDeps> deps) {
    auto& d = *deps;
    if (!d.files)
        co_return "cancelled";
    // Worked out before the co_await: GCC 12 mishandles a conditional inside its operand.
    const std::string title = d.text ? d.text("yourData.importTitle") : std::string("Import");
    const auto path = co_await d.files->chooseOpenFile(title);
    if (!path || path->empty())
        co_return "cancelled";
    QFile file(QString::fromStdString(*path));
    if (!file.open(QIODevice::ReadOnly))
        throw ipc::CommandError(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // The text is in place before the dialog opens: the dialog takes its draft from it once, when it opens.
    if (d.bulkAdd.snapshot()["phase"] == "done")
        d.bulkAdd.addMore();
    d.bulkAdd.setText(wordListText(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    d.bulkAdd.show();
    co_return "opened";
}

} // namespace

void registerWordListImportCommands(ipc::CommandRegistry& registry, WordListImportDeps deps) {
    auto shared = std::make_shared<WordListImportDeps>(std::move(deps));
    registry.add("practice.importWordList", ipc::kMainOnly,
                 [shared](const ipc::Args&) -> QCoro::Task<json> { return importWordList(shared); });
}

} // namespace lumetra::practice
