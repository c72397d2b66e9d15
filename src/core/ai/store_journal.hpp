#pragma once
// The request journal in the local database.
#include "core/ai/journal.hpp"
#include "core/store/store.hpp"

namespace lumetra::ai {

class StoreRequestJournal : public RequestJournal {
public:
    explicit StoreRequestJournal(store::Store& store) : store_(store) {}
    std::int64_t saveLlmRequest(const LlmRequestRecord& record) override;

private:
    store::Store& store_;
};

} // namespace lumetra::ai
