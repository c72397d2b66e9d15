/*
 * Carries one hotkey press from the selected text to the pasted correction, its popup card and its
 * history row. correctSelection opens the request, starts the provider lookup while the selection
 * is read, and then takes one of two paths: plain text is corrected, text with braces is first
 * completed and then corrected. Both paths share a Run object with the abort signal, write token,
 * profile and model, and both hand over to apply for paste and popup. Failures returned as values
 * are reported on the spot, while exceptions travel up to one handler that tells aborts from real
 * errors. The request must be ended on each way out.
 */
#include "core/correction/pipeline.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/ai/prompt_text.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"
#include "core/text/language_match.hpp"
#include "core/text/learner_text.hpp"

#include <QLocale>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace lumetra::correction {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A call that failed before any status came back reads "(status none)".
std::string callErrorSummary(const ai::CallError& error) {
    return ai::callErrorKindName(error.kind) + " (status " +
           (error.statusCode ? std::to_string(*error.statusCode) : std::string("none")) + ")";
}

// Makes a plain text from one that may still carry braces: "{ go }" becomes "go".
std::string withoutBraces(std::string text) {
    std::erase_if(text, [](char c) { return c == '{' || c == '}'; });
    return trim(text);
}

// Journal rows carry the account and epoch taken when the run began, even if the current token has
// changed by the time the reply arrives.
ai::JournalWriteToken journalToken(const store::WriteToken& token) {
    return {token.accountId, token.accountEpoch};
}

// A setting that cannot be read counts as its fallback, so a failed read does not stop a finished
// correction from being delivered.
template <class T> T settingOr(Result<T> result, T fallback) {
    return result ? result.value() : fallback;
}

} // namespace

// Holds either a resolution or the exception that prevented one. The lookup runs before anybody
// awaits it, so its failure is stored here until resolveProvider can raise it in the run.
struct CorrectionPipeline::ProviderLookup {
    ai::ProviderResolution resolution;
    std::exception_ptr failure;
};

// The state of one run. It lives in the coroutine frame of correctSelection and is passed by
// reference to the steps, which is sound because each of them is awaited before that frame ends.
// Do not hand a reference to work that is not awaited.
struct CorrectionPipeline::Run {
    hotkey::FlowState::Request request;
    AbortSignalPtr signal;
    ai::DiagnosticContext diagnostics;
    Clock::time_point started = Clock::now();
    std::string sourceEventId;
    // Taken once at the start and used for each write of the run, so that a change of account
    // during the model call does not redirect the rows.
    store::WriteToken token;
    std::int64_t profileId = 0;
    store::LlmProfile profile;
    std::string text;
    std::string modelId;
    std::optional<QCoro::Task<ProviderLookup>> provider; // started with the run, awaited once
    ai::ModelHandle model;
    bool terminalWritten = false;
    bool inTerminal = false; // the selection came from a terminal emulator: nothing is pasted there

    // Build it just before a task starts: the model is unset until resolveProvider succeeds, and
    // matchLanguage may replace the profile.
    TaskContext context() const { return TaskContext{model, profile, signal, diagnostics}; }
};

// The card's data. The mistakes pass through a filter here, while the history row is saved from
// the full result. An id of 0 means that the correction was not saved, and a missing confidence
// becomes null.
json correctionPayload(const text::CorrectionResult& result, std::int64_t correctionId,
                       const std::string& original) {
    return json{{"perceived", result.perceived},
                {"corrected", result.corrected},
                {"errors", text::filterReportedMistakes(result.errors)},
                {"confidence", result.confidence ? json(*result.confidence) : json(nullptr)},
                {"suggestions", result.suggestions},
                {"correctionId", correctionId},
                {"original", original}};
}

CorrectionPipeline::CorrectionPipeline(PipelineDeps deps, int runTimeoutMs)
    : d_(std::move(deps)), runTimeoutMs_(runTimeoutMs) {}

// ---- logging and records

void CorrectionPipeline::info(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Info, "correction", message);
}

void CorrectionPipeline::warn(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Warn, "correction", message);
}

// Adds the fields common to all records of a run, overwriting them if the caller set them. The
// duration counts from the start of the run, not of the phase, so durations of later phases
// include the earlier ones.
void CorrectionPipeline::record(Run& run, json fields) {
    fields["version"] = 1;
    fields["operationId"] = run.diagnostics.operationId;
    fields["path"] = run.diagnostics.path;
    fields["durationMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run.started).count();
    ai::logDiagnosticEvent(d_.log, fields);
}

// An empty category leaves the error field out altogether, which is how a successful phase is
// written.
void CorrectionPipeline::phase(Run& run, const std::string& phaseName, const std::string& status,
                               const std::string& category) {
    json fields{{"kind", "phase"}, {"phase", phaseName}, {"status", status}};
    if (!category.empty())
        fields["errorCategory"] = category;
    record(run, std::move(fields));
}

void CorrectionPipeline::terminal(Run& run, const std::string& status, const std::string& category) {
    // One flow-level terminal record per run: the first one wins.
    if (run.terminalWritten)
        return;
    // Set before the record is written, so an exception from the logging cannot lead to a second
    // terminal record through handleException.
    run.terminalWritten = true;
    json fields{{"kind", "terminal"}, {"phase", "complete"}, {"status", status}};
    if (!category.empty())
        fields["errorCategory"] = category;
    record(run, std::move(fields));
}

std::string CorrectionPipeline::text(const ai::TextRef& ref) const {
    return d_.translator.text(ref.key, ref.args);
}

ai::PaidCall CorrectionPipeline::paidCall() const {
    return ai::PaidCall(d_.model, d_.log, "correction");
}

// Called from the catch blocks around history writes. It does not rethrow, so the learner still
// gets the correction when saving fails.
void CorrectionPipeline::storeFailed(const std::exception& error) {
    // The account boundary refuses on purpose; any other failure means the history is not being kept.
    if (dynamic_cast<const store::LocalWriteRejectedError*>(&error))
        return;
    // The health tracker decides whether this failure is worth a notice; when it returns false the
    // failure stays in the log.
    if (d_.store.health().writeFailed(error.what()))
        notifyUser(d_.translator.text(
            "database.notSavingNotice",
            json{{"reason",
                  d_.translator.text("database.cause." + store::databaseFailureCause(error.what()))}}));
}

// ---- the run

QCoro::Task<void> CorrectionPipeline::correctSelection(std::int64_t profileId, store::LlmProfile profile) {
    info("flow started");
    // Checked before a new request begins, so a hotkey pressed during a paste leaves the running
    // request and its signal untouched. No run exists yet, hence no terminal record either.
    if (d_.flow.applying()) {
        info("applying correction, ignoring hotkey");
        co_return;
    }
    Run run;
    // The provider settings may adjust the configured run timeout before the request starts with
    // it.
    run.request = d_.flow.beginRequest(d_.model.providers.timeoutMs(runTimeoutMs_));
    run.signal = run.request->signal();
    run.diagnostics = ai::DiagnosticContext{newUuid(), kDiagnosticPath};
    run.sourceEventId = newUuid();
    run.token = d_.store.currentWriteToken();
    run.profileId = profileId;
    run.profile = std::move(profile);
    record(run, json{{"kind", "start"}, {"phase", "prepare"}, {"status", "started"}});

    setTrayStatus("processing");

    // Independent of the selection, so it runs during the selection's waits.
    run.modelId = d_.steps.modelSetting();
    // Starts the lookup without waiting. The id is stored first because the log and the journal
    // name the model by it. A lookup failure stays inside the task, so a run that ends early for
    // lack of a selection does not report a provider problem.
    run.provider = lookUpProvider(run.modelId);

    // Only the message is kept from the exception; the reporting happens after the handler, in the
    // same style as the other early ends below.
    std::optional<std::string> readFailure;
    try {
        hotkey::FlowSteps::FocusedSelection selection = co_await d_.steps.readFocusedSelection();
        run.text = std::move(selection.text);
        run.inTerminal = selection.inTerminal;
    } catch (const std::exception& error) {
        readFailure = error.what();
    }
    if (readFailure) {
        warn("readSelection failed: " + *readFailure);
        setTrayStatus("error");
        terminal(run, "transport_failed", "unknown");
        d_.flow.endRequest(run.request);
        co_return;
    }
    // Pressing the hotkey with nothing selected is not an error: the tray goes back to idle and no
    // notice is sent.
    if (run.text.empty()) {
        info("no text selected, skipping");
        setTrayStatus("idle");
        terminal(run, "input_rejected", "input");
        d_.flow.endRequest(run.request);
        co_return;
    }

    // One brace of either kind is enough to choose the completing path, so "a } b" goes there as
    // well.
    const bool braced = run.text.find_first_of("{}") != std::string::npos;
    // Both paths end in one place whatever they throw. The message is carried out of the handlers,
    // and one that is not a std::exception gets a fixed text.
    std::optional<std::string> failure;
    try {
        if (braced)
            co_await bracedRun(run);
        else
            co_await correctionRun(run);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (failure) {
        if (braced)
            handleException(run, "compose aborted", "failed to compose: ", *failure);
        else
            handleException(run, "request aborted", "failed to correct: ", *failure);
    }
    // Reached after a normal end and after a handled exception. It comes last because
    // handleException still reads the abort reason from the run's signal.
    d_.flow.endRequest(run.request);
}

// The signal decides, not the exception: anything thrown once the run was aborted counts as the
// abort, and its message is not used. An abort that is neither a new request nor a user's stop is
// treated as the timeout. Without an abort the failure is logged and shown as an unknown error.
void CorrectionPipeline::handleException(Run& run, const std::string& abortLog, const std::string& failureLog,
                                         const std::string& what) {
    if (run.signal->aborted()) {
        const bool superseded = run.signal->reason() == AbortReason::NewRequest;
        const bool stopped = run.signal->reason() == AbortReason::User;
        info(abortLog + ": " + (superseded ? "new request" : stopped ? "stopped" : "timeout"));
        if (superseded || stopped) {
            // A newer run owns the tray and says what there is to say; a stop wants nothing said.
            if (stopped)
                setTrayStatus("idle");
            terminal(run, "cancelled", "cancelled");
            return;
        }
        // The wording depends on whether the model is served locally, as a timeout has different
        // remedies in the two cases.
        notifyUser(text(ai::timedOutText(d_.model.providers.usesLocalServer())));
        setTrayStatus("error");
        terminal(run, "timed_out", "timeout");
        return;
    }
    warn(failureLog + what);
    notifyUser(text(ai::aiErrorText(ai::CallErrorKind::Unknown)));
    setTrayStatus("error");
    terminal(run, "transport_failed", "unknown");
}

// Makes sure the run uses a profile that fits the text, switching to another one if needed. False
// means that the run must stop and that the tray and the terminal record are already set, so the
// caller just returns. It must run before the model call, since the prompt and the saved row
// depend on the profile.
bool CorrectionPipeline::matchLanguage(Run& run) {
    const text::ProfileLanguageMatch match = d_.steps.matchProfiles(run.text, run.profile.langCode);

    if (!match.present) {
        d_.steps.notifyProfileMismatch(match, run.profile);
        setTrayStatus("idle");
        terminal(run, "input_rejected", "input");
        return false;
    }
    // No other profile to move to means that the current one stays, and the run goes on unchanged.
    const std::optional<store::ProfileRow> target = d_.steps.matchedOtherProfile(match, run.profile.langCode);
    if (!target)
        return true;
    // Refused before switchToProfile is called, so the practice session keeps the profile it was
    // started with and the text is not corrected.
    if (d_.practice.blocksProfileSwitch()) {
        info("profile switch refused: practice in progress");
        notifyUser(d_.translator.text("notifications.profileSwitchDuringPractice"));
        setTrayStatus("idle");
        terminal(run, "input_rejected", "input");
        return false;
    }
    // The id and the profile change together; otherwise the correction would be asked for one
    // language and saved under another. The match must hold a language whenever a target row was
    // found, because it is dereferenced here.
    run.profileId = target->id;
    run.profile = d_.steps.switchToProfile(*target, run.profile.explanationLang, *match.matched);
    return true;
}

// Catches whatever the lookup throws and returns it as data, because the task starts long before
// it is awaited. The model id is taken by value so that it survives the suspension.
QCoro::Task<CorrectionPipeline::ProviderLookup> CorrectionPipeline::lookUpProvider(std::string modelId) {
    ProviderLookup out;
    try {
        out.resolution = co_await d_.model.providers.resolveModel(std::move(modelId));
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

// Waits for the lookup begun at the start of the run and puts the model into it. False means that
// the credential problem has been reported and the terminal record written. A lookup that threw is
// raised again here, inside the run, where correctSelection handles it.
QCoro::Task<bool> CorrectionPipeline::resolveProvider(Run& run) {
    // A finished task can be awaited only once, so the member is emptied below. If it is empty on
    // entry, the setting is read again and a new lookup begins.
    if (!run.provider) {
        run.modelId = d_.steps.modelSetting();
        run.provider = lookUpProvider(run.modelId);
    }
    const ProviderLookup found = co_await std::move(*run.provider);
    run.provider.reset();
    if (found.failure)
        std::rethrow_exception(found.failure);
    const ai::ProviderResolution& resolution = found.resolution;
    // The run may have been stopped or replaced during the wait. Throwing here prevents a model
    // call whose answer nobody wants.
    run.signal->throwIfAborted();
    if (resolution.status == ai::ProviderResolution::Status::Ok) {
        run.model = resolution.model;
        co_return true;
    }
    d_.steps.reportCredentialFailure(resolution.status);
    terminal(run, "input_rejected", "auth");
    co_return false;
}

// Delivers a result by paste, by popup or by both. With an empty pasted text nothing is pasted,
// and the popup setting alone decides whether the card is shown. A failed paste ends the method at
// once, while a failed popup first lets the clipboard be restored. The two log texts keep the
// callers apart in the log.
QCoro::Task<void> CorrectionPipeline::apply(Run& run, const std::string& pasted, const std::string& original,
                                            const text::CorrectionResult& result, std::int64_t correctionId,
                                            const std::string& pastedLog, const std::string& popupLog) {
    // A terminal would type a pasted correction into its shell: there it stays in the popup.
    const bool autoPaste = settingOr(d_.settings.load(app::setting::autoPaste), true) && !run.inTerminal;
    // With pasting off in a terminal, the popup is forced on there; otherwise a user who disabled
    // it would see no result at all.
    const bool showPopup = settingOr(d_.settings.load(app::setting::showPopup), true) || run.inTerminal;
    // Marks the flow as applying until this coroutine ends, by return or by exception. Meanwhile
    // correctSelection turns new hotkeys away, so no second run can touch the clipboard or the
    // target window.
    hotkey::ApplyingScope applying(d_.flow);
    const bool pasting = autoPaste && !pasted.empty();
    // A hidden popup's page lays the card out while the paste is sent, so the show afterwards only maps the
    // panel. A popup on screen keeps its card until the paste has been issued.
    const json payload = correctionPayload(result, correctionId, original);
    // Staging needs a real paste and a popup that exists and is hidden. In the other cases the
    // card is published when it is shown.
    const bool staged = showPopup && pasting && d_.platform.popup && !d_.platform.popup->isVisible();
    if (staged)
        d_.popup.stageCorrection(payload);
    // The card comes up as soon as the paste keystroke is down (while its keys are held); the clipboard goes
    // back afterwards, and the run (with its applying flag) ends only once it has.
    std::optional<QCoro::Task<Result<void>>> showing;
    // Tells whether the card has been handed to the popup, be it by the paste callback or by the
    // code after the paste. It prevents both a second publication and the withdrawal of a card
    // already on screen.
    bool published = false;
    // Starts showing the popup without waiting for it, since it may be called in the middle of the
    // paste; the task is kept and awaited further down. The lambda refers to locals of this frame,
    // so pasteText must not call it after apply has ended.
    const auto showCard = [&] {
        published = true;
        d_.popup.showCorrection(payload);
        if (d_.platform.popup)
            showing.emplace(d_.platform.popup->show());
    };
    // Where this desktop cannot put the text in place, the popup shows it as it does for a terminal.
    bool notPasted = false;
    // Three results are possible: pasted in place, not possible on this desktop, or an exception.
    // The second leads to a notice and the popup, the third ends the run.
    if (pasting) {
        std::exception_ptr failed;
        std::function<void()> issued;
        if (showPopup)
            issued = showCard;
        try {
            const bool inPlace = co_await d_.steps.pasteText(pasted, std::move(issued));
            notPasted = !inPlace;
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            // The staged card is withdrawn so that it does not appear with a later popup. Once
            // published, it stays.
            if (staged && !published)
                d_.popup.stageCorrection(nullptr); // never shown
            std::rethrow_exception(failed);
        }
        if (notPasted)
            notifyUser(d_.translator.text("desktop.notPasted"));
        else
            info(pastedLog);
    }
    std::exception_ptr failed;
    try {
        // A text that could not be pasted is shown even if the user turned the popup off, as the
        // result would be lost otherwise.
        if (showPopup || notPasted) {
            // After a paste whose callback ran, the card is already out and only its outcome is
            // left to await.
            if (!published)
                showCard();
            // The card data may have been published while no popup panel exists to show it; that
            // counts as a failure of the run.
            if (!showing)
                throw std::runtime_error("popup window not found");
            auto shown = co_await std::move(*showing);
            if (!shown)
                throw std::runtime_error("show_popup: " + shown.error());
            d_.bus.emit("popup-shown");
            info(popupLog);
        }
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and the restore
        // below has to be awaited.
        failed = std::current_exception();
    }
    // Runs whether or not the popup came up, so a popup failure does not leave the correction in
    // place of the user's clipboard.
    co_await d_.steps.restoreAfterPaste();
    if (failed)
        std::rethrow_exception(failed);
}

// The model call, with the keep-alive around it; a call that throws (an abort, an unexpected failure) still
// leaves its journal row.
template <class T, class Call>
QCoro::Task<TaskOutcome<T>> CorrectionPipeline::callModel(Run& run, Call call) {
    d_.keepAlive.start();
    TaskOutcome<T> outcome;
    std::exception_ptr thrown;
    // The exception is held back until the keep-alive has been stopped, so that it ends on both
    // ways out.
    try {
        outcome = co_await call();
    } catch (...) {
        thrown = std::current_exception();
    }
    d_.keepAlive.stop();
    if (thrown) {
        // An error record carries no token usage, because a call that threw returned none.
        paidCall().journal(ai::errorRecord(run.modelId, run.profileId, journalToken(run.token)));
        std::rethrow_exception(thrown);
    }
    co_return outcome;
}

// A task that did not produce its output: the user is told, the tray and the terminal record say how it
// ended.
template <class T>
bool CorrectionPipeline::reportedFailure(Run& run, const TaskOutcome<T>& outcome,
                                         std::string_view callFailed) {
    if (const auto* rejected = std::get_if<InputRejected>(&outcome)) {
        info("input rejected by filter: " + rejected->reason);
        notifyUser(text(ai::rejectionText(rejected->reason)));
        setTrayStatus("idle");
        terminal(run, "input_rejected", "input");
        return true;
    }
    // An invalid reply sets the tray to idle, like rejected input, whereas a failed call below
    // sets it to error.
    if (const auto* invalid = std::get_if<ai::ValidationError>(&outcome)) {
        info("input validation failed: " + ai::validationErrorKindName(invalid->kind));
        notifyUser(text(ai::validationErrorText(invalid->kind)));
        setTrayStatus("idle");
        terminal(run, "schema_failed", "schema");
        return true;
    }
    if (const auto* callError = std::get_if<ai::CallError>(&outcome)) {
        warn(std::string(callFailed) + ": " + callErrorSummary(*callError));
        notifyUser(text(ai::callErrorText(*callError)));
        setTrayStatus("error");
        terminal(run, "transport_failed", "transport");
        return true;
    }
    // False tells the caller that the outcome holds its output, so std::get on it cannot throw.
    return false;
}

QCoro::Task<void> CorrectionPipeline::correctionRun(Run& run) {
    // The language comes first because it may replace the profile; the provider lookup does not
    // depend on it and is already under way.
    if (!matchLanguage(run))
        co_return;
    const bool resolved = co_await resolveProvider(run);
    if (!resolved)
        co_return;

    info("calling LLM: model " + run.modelId + ", " + std::to_string(utf16Length(run.text)) + " chars");
    phase(run, "prepare", "succeeded");
    // The context is built inside the lambda, after the profile and the model are final. The
    // captured references stay valid because the call is awaited here.
    TaskOutcome<CorrectionOutput> outcome = co_await callModel<CorrectionOutput>(
        run, [&] { return correctText(d_.model.runner, run.text, run.context(), d_.log); });

    if (reportedFailure(run, outcome, "LLM call failed"))
        co_return;
    const CorrectionOutput& output = std::get<CorrectionOutput>(outcome);
    const text::CorrectionResult& result = output.result;
    info("LLM response: confidence " +
         (result.confidence ? std::to_string(*result.confidence) : std::string("none")) + ", " +
         std::to_string(result.errors.size()) + " mistakes, corrected " +
         std::to_string(utf16Length(result.corrected)) + " chars, " + ai::usageText(output.usage));
    // Journalled before the abort check, so a reply that arrives too late to be used still counts
    // as a paid call.
    paidCall().succeeded(
        ai::successRecord(run.modelId, output.usage, run.profileId, journalToken(run.token)));

    // The signal can fire after the reply has come. The result is then neither saved nor pasted,
    // and a newer run is free to use the selection.
    if (run.signal->aborted()) {
        info("aborted after LLM response, skipping paste");
        terminal(run, "cancelled", "cancelled");
        co_return;
    }

    // Stays 0 when saving fails. The correction is still pasted and shown, with the id 0 in the
    // card, and the failure appears in the records.
    std::int64_t correctionId = 0;
    try {
        correctionId = store::saveCorrection(
            d_.store, run.text, result, run.profileId,
            store::SaveCorrectionOptions{store::kSourceDesktopCorrection, run.sourceEventId, run.token});
    } catch (const std::exception& error) {
        warn(std::string("failed to save correction: ") + error.what());
        storeFailed(error);
    }
    if (correctionId > 0)
        phase(run, "persist", "succeeded");
    else
        phase(run, "persist", "transport_failed", "unknown");

    // The clean-up can empty a reply that held only full stops. Pasting it would erase the
    // selection, so nothing is applied.
    if (!result.corrected.empty())
        co_await apply(run, result.corrected, run.text, result, correctionId, "text pasted", "popup shown");

    setTrayStatus("success");
    info("flow complete");
    // The tray reports success because the text was delivered; the terminal record reports failure
    // when the history row is missing.
    if (correctionId > 0)
        terminal(run, "succeeded");
    else
        terminal(run, "transport_failed", "unknown");
}

// Makes two model calls: one replaces the placeholders, the other corrects the finished sentence
// and explains its mistakes. The profile is used as given, without the language match of the plain
// path. Nothing is saved or pasted until both have succeeded.
QCoro::Task<void> CorrectionPipeline::bracedRun(Run& run) {
    const bool resolved = co_await resolveProvider(run);
    if (!resolved)
        co_return;

    info("composing gaps: model " + run.modelId + ", " + std::to_string(utf16Length(run.text)) + " chars");
    phase(run, "prepare", "succeeded");
    TaskOutcome<GapOutput> gapOutcome = co_await callModel<GapOutput>(
        run, [&] { return fillGaps(d_.model.runner, run.text, run.context(), d_.log); });

    if (reportedFailure(run, gapOutcome, "compose call failed"))
        co_return;
    const GapOutput composed = std::get<GapOutput>(gapOutcome);
    info("compose response: " + std::to_string(composed.result.gaps.size()) + " gaps, sentence " +
         std::to_string(utf16Length(composed.result.sentence)) + " chars, " + ai::usageText(composed.usage));
    // Each of the two calls gets its own journal row. This one is written at once, so it remains
    // even if the second call fails.
    paidCall().journal(
        ai::successRecord(run.modelId, composed.usage, run.profileId, journalToken(run.token)));
    // Refers into the composed output, which therefore has to live until the end of the method.
    const std::string& sentence = composed.result.sentence;

    TaskOutcome<CorrectionOutput> outcome;
    std::exception_ptr thrown;
    try {
        outcome = co_await correctText(d_.model.runner, sentence, run.context(), d_.log);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown) {
        paidCall().journal(ai::errorRecord(run.modelId, run.profileId, journalToken(run.token)));
        std::rethrow_exception(thrown);
    }
    // A failed check of the composed sentence is reported, but ends the run without a terminal record.
    if (const auto* rejected = std::get_if<InputRejected>(&outcome)) {
        info("composed text rejected by filter: " + rejected->reason);
        notifyUser(text(ai::rejectionText(rejected->reason)));
        setTrayStatus("idle");
        co_return;
    }
    if (const auto* invalid = std::get_if<ai::ValidationError>(&outcome)) {
        info("composed text validation failed: " + ai::validationErrorKindName(invalid->kind));
        notifyUser(text(ai::validationErrorText(invalid->kind)));
        setTrayStatus("idle");
        co_return;
    }
    if (const auto* callError = std::get_if<ai::CallError>(&outcome)) {
        warn("composed full-text check failed: " + callErrorSummary(*callError));
        notifyUser(text(ai::callErrorText(*callError)));
        setTrayStatus("error");
        co_return;
    }
    const CorrectionOutput& output = std::get<CorrectionOutput>(outcome);
    const text::CorrectionResult& result = output.result;
    paidCall().succeeded(
        ai::successRecord(run.modelId, output.usage, run.profileId, journalToken(run.token)));

    // The history row holds the completed sentence as the original, not the selection with its
    // braces, so that the mistakes quote text that is really in it.
    std::int64_t correctionId = 0;
    try {
        correctionId = store::saveCorrection(
            d_.store, sentence, result, run.profileId,
            store::SaveCorrectionOptions{store::kSourceDesktopCorrection, run.sourceEventId, run.token});
    } catch (const std::exception& error) {
        warn(std::string("failed to save composed correction: ") + error.what());
        storeFailed(error);
    }
    bool gapsSaved = true;
    // The saved words get the corrected sentence as their example, although the uncorrected one is
    // pasted.
    const std::string correctedSentence = withoutBraces(result.corrected);
    const std::string& lang = run.profile.langCode;
    const QLocale locale(toQ(lang));
    for (const auto& gap : composed.result.gaps) {
        const std::string queryText = withoutBraces(gap.lemma);
        // Each gap has its own try block, so one that cannot be saved does not take the others
        // with it.
        try {
            store::GapDetails details;
            details.translation = gap.translation;
            details.variants = json::array({{{"formality", "neutral"}, {"text", correctedSentence}}});
            details.surface = gap.surface;
            details.sentence = correctedSentence;
            // The key joins language and lower-cased lemma: "Haus" learned under "de" gives
            // "composed:de:haus". Lower-casing follows the rules of the language learned.
            details.dedupeKey = "composed:" + lang + ":" + fromQ(locale.toLower(toQ(queryText)));
            store::saveVocabularyGap(d_.store, queryText, lang, details, run.profileId, lang, run.token);
        } catch (const std::exception& error) {
            warn(std::string("failed to save composed gap: ") + error.what());
            storeFailed(error);
            gapsSaved = false;
        }
    }
    // One lost row, be it the correction or a single gap, is enough for the run to be recorded as
    // not persisted.
    const bool persisted = correctionId > 0 && gapsSaved;
    if (persisted)
        phase(run, "persist", "succeeded");
    else
        phase(run, "persist", "transport_failed", "unknown");
    d_.bus.emit("ask-result");

    // Unlike the plain path, this one checks for an abort after saving, so a late stop keeps the
    // rows and skips only the paste and the popup.
    if (run.signal->aborted()) {
        info("aborted after compose, skipping paste");
        terminal(run, "cancelled", "cancelled");
        co_return;
    }

    // The composed sentence is pasted, so the learner's own wording stays for the popup to explain.
    // A sentence that came back blank is never pasted: that would only erase the selection.
    std::string pasted = sentence;
    if (trim(pasted).empty()) {
        warn("composed sentence is empty, nothing to paste");
        pasted.clear();
    }
    // The sentence goes in both as the text to paste and as the original that the card compares
    // with the correction.
    co_await apply(run, pasted, sentence, result, correctionId, "composed sentence pasted",
                   "compose popup shown");

    setTrayStatus("success");
    info("compose complete");
    if (persisted)
        terminal(run, "succeeded");
    else
        terminal(run, "transport_failed", "unknown");
}

} // namespace lumetra::correction
