#pragma once
// A word list exported here or by a flashcard program (CSV with the words' header, or tab-separated)
// opens in "Add words", which removes repeats and keeps its item limit.
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"
#include "core/practice/bulk_add.hpp"

#include <QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::practice {

// The meaning of every record (its second field, the back of a card; the first where there is no second),
// one per line, for the "Add words" text: tab-separated when the first line has a tab, else CSV; the export's
// header row is left out and line breaks inside a field become spaces.
std::string wordListText(std::string_view fileText);

struct WordListImportDeps {
    BulkAdd& bulkAdd;
    platform::FileChooser* files; // null: nothing can be imported
    std::function<std::string(const std::string& key)> text;
};

// practice.importWordList: the desktop's dialog picks the file → "opened" or "cancelled"; a file that cannot
// be read fails with its reason. Main window only.
void registerWordListImportCommands(ipc::CommandRegistry& registry, WordListImportDeps deps);

} // namespace lumetra::practice
