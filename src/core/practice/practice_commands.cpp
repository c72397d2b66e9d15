/*
 * Binds the page's command names to calls on the practice session, the profile switch guard and
 * the bulk add. Most go through one of two local helpers: one runs a call to its end before
 * answering, the other starts a task, detaches it and answers at once. Reading the state, opening
 * and ending early are registered directly, because they return data, depend on a permission or
 * wait for a result. The handlers keep references into the PracticeService, so it must outlive
 * their use by the registry.
 */
#include "core/practice/practice_commands.hpp"

#include "core/base/detach.hpp"

namespace lumetra::practice {

using ipc::Args;
using ipc::Json;

namespace {

// An absent launch is valid and gives nothing. An invalid_argument from parsing becomes a
// CommandError with the same text; other exceptions pass through unchanged.
std::optional<Launch> launchArg(const Args& a) {
    const auto raw = a.getOptional<Json>("launch");
    if (!raw)
        return std::nullopt;
    try {
        return launchFromJson(*raw);
    } catch (const std::invalid_argument& e) {
        throw ipc::CommandError(e.what());
    }
}

} // namespace

void registerPracticeCommands(ipc::CommandRegistry& registry, PracticeService& practice,
                              std::function<bool()> localDataAllowed) {
    using ipc::kMainOnly;
    // Capturing this reference by reference binds the handlers to the session itself, so they stay
    // valid after this function returns.
    PracticeSession& s = practice.session();
    // For calls that return a task. `run` is called within the command, so a lambda passed here
    // should read its arguments and return the task, not be a coroutine itself: `a` is a reference
    // that need not outlast the command.
    const auto flow = [&registry](const std::string& name,
                                  std::function<QCoro::Task<void>(const Args&)> run) {
        // The flow keeps running after its command answered: the page follows it through state:practice.
        registry.addSync(name, kMainOnly, [name, run](const Args& a) -> Json {
            // The task's result is not passed back, so null means that the flow was started, not
            // that it succeeded.
            detach(run(a), name);
            return nullptr;
        });
    };
    // For calls that finish at once: an exception from `run` leaves through the handler instead of
    // ending up in a detached task.
    const auto step = [&registry](const std::string& name, std::function<void(const Args&)> run) {
        registry.addSync(name, kMainOnly, [run](const Args& a) -> Json {
            run(a);
            return nullptr;
        });
    };

    registry.addSync("practice.getState", kMainOnly,
                     [&practice](const Args&) -> Json { return practice.snapshot(); });
    registry.addSync("practice.open", kMainOnly, [&s, localDataAllowed](const Args& a) -> Json {
        // Read before the permission is asked, so a malformed launch fails the command even when
        // opening would be refused.
        const auto launch = launchArg(a);
        // An empty function counts as permission. A refusal also answers null, without opening the
        // session.
        if (!localDataAllowed || localDataAllowed())
            detach(s.open(launch), "practice.open");
        return nullptr;
    });
    step("practice.leave", [&s](const Args&) { s.leave(); });
    flow("practice.retryInit", [&s](const Args&) { return s.retryInit(); });
    // An ordinary call, so it can arrive while a detached open or retryInit is still running.
    step("practice.cancelPreparation", [&s](const Args&) { s.cancelPreparation(); });
    step("practice.returnFromPreparation", [&s](const Args&) { s.returnFromPreparation(); });
    step("practice.setAnswer", [&s](const Args& a) { s.setAnswer(a.get<std::string>("answer")); });
    step("practice.toggleWord", [&s](const Args& a) {
        s.toggleWord(a.get<std::string>("word"), static_cast<int>(a.get<int64_t>("index")));
    });
    flow("practice.submit", [&s](const Args&) { return s.handleSubmit(); });
    flow("practice.dontKnow", [&s](const Args&) { return s.handleDontKnow(); });
    flow("practice.suspend", [&s](const Args&) { return s.handleSuspend(); });
    flow("practice.next", [&s](const Args&) { return s.handleNext(); });
    // Awaited instead of detached, because the answer tells the page whether the summary was
    // reached.
    registry.add("practice.endEarly", kMainOnly, [&s](const Args&) -> QCoro::Task<Json> {
        const bool reached = co_await s.endEarly();
        co_return Json{{"reachedSummary", reached}};
    });
    flow("practice.practiceAgain", [&s](const Args&) { return s.handlePracticeAgain(); });
    flow("practice.generateMore", [&s](const Args&) { return s.handleGenerateMore(); });
    flow("practice.retryConfirmedGrade", [&s](const Args&) { return s.retryConfirmedGradeWrite(); });
    step("practice.revealCard", [&s](const Args&) { s.revealCardAnswer(); });
    // The choice is read before gradeCard starts, so a bad argument throws before any grading
    // begins.
    flow("practice.gradeCard", [&s](const Args& a) { return s.gradeCard(a.get<bool>("remembered")); });
    step("practice.retryMistakeCandidate",
         [&s](const Args& a) { s.retryMistakeCandidate(a.get<std::string>("key")); });
    step("practice.openAsk", [&s](const Args&) { s.openAsk(); });
    flow("practice.openCreditCheckout", [&s](const Args&) { return s.openCreditCheckout(); });
    flow("practice.requestTeaching", [&s](const Args&) { return s.requestTeaching(); });
    step("practice.cancelTeaching", [&s](const Args&) { s.cancelTeaching(); });

    ProfileSwitchGuard& g = practice.guard();
    step("practice.guard.request", [&g](const Args& a) { g.request(a.get<int64_t>("profileId")); });
    step("practice.guard.cancel", [&g](const Args&) { g.cancel(); });
    // Unlike request and cancel, confirm returns a task, so its answer comes before the outcome is
    // known.
    flow("practice.guard.confirm", [&g](const Args&) { return g.confirm(); });

    BulkAdd& b = practice.bulkAdd();
    step("practice.bulkAdd.show", [&b](const Args&) { b.show(); });
    step("practice.bulkAdd.hide", [&b](const Args&) { b.hide(); });
    step("practice.bulkAdd.setText", [&b](const Args& a) { b.setText(a.get<std::string>("text")); });
    // The one bulk add command that returns a task; the others have finished when they answer.
    flow("practice.bulkAdd.save", [&b](const Args&) { return b.save(); });
    step("practice.bulkAdd.addMore", [&b](const Args&) { b.addMore(); });
}

} // namespace lumetra::practice
