#include "core/correction/pipeline.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/correction/terminal_apps.hpp"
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

std::string baseOf(const std::string& code) {
    return code.substr(0, code.find('-'));
}

std::string upper(std::string text) {
    for (auto& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += separator;
        out += item;
    }
    return out;
}

// The English name of a detected code; a code without one is written in capitals.
std::string detectedName(const std::string& code) {
    const std::string name = text::languageName(code);
    return name == code ? upper(code) : name;
}

std::string profileLabel(const std::string& langCode, const std::string& level) {
    return upper(langCode) + " \u00b7 " + level;
}

std::string callErrorSummary(const ai::CallError& error) {
    return ai::callErrorKindName(error.kind) + " (status " +
           (error.statusCode ? std::to_string(*error.statusCode) : std::string("none")) + ")";
}

std::string withoutBraces(std::string text) {
    std::erase_if(text, [](char c) { return c == '{' || c == '}'; });
    return trim(text);
}

ai::JournalWriteToken journalToken(const store::WriteToken& token) {
    return {token.accountId, token.accountEpoch};
}

template <class T> T settingOr(Result<T> result, T fallback) {
    return result ? result.value() : fallback;
}

} // namespace

std::string usageText(const ai::Usage& usage) {
    std::string out = std::to_string(usage.inputTokens) + " in, " + std::to_string(usage.outputTokens) +
                      " out, " + std::to_string(usage.durationMs) + " ms";
    if (usage.costUsd)
        out += ", $" + std::to_string(*usage.costUsd);
    return out;
}

struct CorrectionPipeline::ProviderLookup {
    ai::ProviderResolution resolution;
    std::exception_ptr failure;
};

struct CorrectionPipeline::Run {
    FlowState::Request request;
    AbortSignalPtr signal;
    ai::DiagnosticContext diagnostics;
    Clock::time_point started = Clock::now();
    std::string sourceEventId;
    store::WriteToken token;
    std::int64_t profileId = 0;
    store::LlmProfile profile;
    std::string text;
    std::string modelId;
    std::optional<QCoro::Task<ProviderLookup>> provider; // started with the run, awaited once
    ai::ModelHandle model;
    bool terminalWritten = false;
    bool inTerminal = false; // the selection came from a terminal emulator: nothing is pasted there

    TaskContext context() const { return TaskContext{model, profile, signal, diagnostics}; }
};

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

CorrectionPipeline::CorrectionPipeline(PipelineDeps deps, PipelineOptions options)
    : d_(std::move(deps)), options_(options) {}

// ---- logging and records

void CorrectionPipeline::info(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Info, "correction", message);
}

void CorrectionPipeline::warn(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Warn, "correction", message);
}

void CorrectionPipeline::record(Run& run, json fields) {
    fields["version"] = 1;
    fields["operationId"] = run.diagnostics.operationId;
    fields["path"] = run.diagnostics.path;
    fields["durationMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run.started).count();
    ai::logDiagnosticEvent(d_.log, fields);
}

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
    run.terminalWritten = true;
    json fields{{"kind", "terminal"}, {"phase", "complete"}, {"status", status}};
    if (!category.empty())
        fields["errorCategory"] = category;
    record(run, std::move(fields));
}

std::string CorrectionPipeline::text(const ai::TextRef& ref) const {
    return d_.translator.text(ref.key, ref.args);
}

// ---- shared steps

void CorrectionPipeline::setTrayStatus(const std::string& status) {
    info("status \u2192 " + status);
    if (auto result = d_.tray.setStatus(status); !result)
        warn("set_tray_status failed: " + result.error());
}

void CorrectionPipeline::notifyUser(const std::string& body) {
    try {
        if (!d_.platform.notifications)
            throw std::runtime_error("notifications are not available");
        d_.platform.notifications->notify(kNotificationTitle, body);
    } catch (const std::exception& error) {
        warn(std::string("notification failed: ") + error.what());
    }
}

void CorrectionPipeline::openSettings() {
    d_.bus.emit("navigate", json{{"page", "settings"}});
    if (d_.platform.windows) {
        d_.platform.windows->show(platform::WindowLabel::Main);
        d_.platform.windows->focus(platform::WindowLabel::Main);
    }
}

std::optional<std::vector<std::string>> CorrectionPipeline::focusedTerminal() {
    if (!d_.platform.focusedApp)
        return std::nullopt;
    std::vector<std::string> windowClass = d_.platform.focusedApp->windowClass();
    if (!isTerminalApp(windowClass,
                       settingOr(d_.settings.load(app::setting::terminalApps), std::vector<std::string>{})))
        return std::nullopt;
    info("terminal focused (" + join(windowClass, ", ") + "): no copy or paste keystrokes");
    return windowClass;
}

std::string CorrectionPipeline::readHighlightedText() {
    const std::optional<std::string> highlighted = d_.platform.focusedApp->highlightedText();
    if (!highlighted || highlighted->empty()) {
        info("nothing highlighted in the terminal");
        return {};
    }
    info("highlighted text read: " + std::to_string(utf16Length(*highlighted)) + " chars");
    return *highlighted;
}

QCoro::Task<CorrectionPipeline::FocusedSelection> CorrectionPipeline::readFocusedSelection() {
    FocusedSelection selection;
    const auto terminal = focusedTerminal();
    if (!terminal) {
        selection.text = co_await readSelection();
        co_return selection;
    }
    selection.inTerminal = true;
    selection.text = readHighlightedText();
    if (selection.text.empty() && copiesWithControlShiftC(*terminal)) {
        info("trying the terminal's Ctrl+Shift+C");
        selection.text = co_await readByCopying(true);
    }
    co_return selection;
}

QCoro::Task<std::string> CorrectionPipeline::readSelection() {
    if (d_.platform.accessibility) {
        auto selection = co_await d_.platform.accessibility->readSelection();
        if (selection && !selection.value().empty()) {
            info("AX read OK: " + std::to_string(utf16Length(selection.value())) + " chars");
            co_return selection.value();
        }
        if (selection)
            info("AX read returned empty, trying clipboard");
        else
            info("AX read failed, trying clipboard: " + selection.error());
    } else {
        info("AX read failed, trying clipboard: accessibility is not available");
    }
    co_return co_await readByCopying(false);
}

QCoro::Task<std::string> CorrectionPipeline::readByCopying(bool inTerminal) {
    auto* clipboard = d_.platform.clipboard;
    auto* keyboard = d_.platform.keyboard;
    if (!clipboard || !keyboard)
        throw std::runtime_error("clipboard or keyboard is not available");
    const platform::ClipboardSnapshot saved = clipboard->save();
    Result<void> copied;
    if (inTerminal)
        copied = co_await keyboard->copyInTerminal();
    else
        copied = co_await keyboard->copy();
    if (!copied)
        throw std::runtime_error("simulate_copy: " + copied.error());
    // The copy has landed once the clipboard changes hands; with nothing selected it never does.
    const bool changed =
        co_await platform::clipboardChangedSince(*clipboard, saved.changeCount, options_.copyBoundMs);
    if (!changed) {
        info(inTerminal ? "clipboard unchanged after Ctrl+Shift+C \u2014 no selection"
                        : "clipboard unchanged after Ctrl+C \u2014 no selection");
        if (auto restored = clipboard->restore(); !restored)
            throw std::runtime_error("clipboard restore: " + restored.error());
        co_return std::string();
    }
    std::string selection = clipboard->readText().value_or(std::string());
    if (auto restored = clipboard->restore(); !restored)
        throw std::runtime_error("clipboard restore: " + restored.error());
    info("clipboard restored after read");
    co_return selection;
}

QCoro::Task<bool> CorrectionPipeline::pasteText(std::string replacement) {
    auto* clipboard = d_.platform.clipboard;
    auto* keyboard = d_.platform.keyboard;
    if (!clipboard || !keyboard)
        throw std::runtime_error("clipboard or keyboard is not available");
    if (!keyboard->sendsKeys()) {
        // No keystroke reaches the application on this desktop: the focused field takes the text through
        // accessibility, or nothing is pasted.
        const Result<void> replaced = d_.platform.accessibility
                                          ? d_.platform.accessibility->replaceSelection(replacement)
                                          : Result<void>(Error{"accessibility is not available"});
        if (replaced)
            info("selection replaced through accessibility");
        else
            info("no keystrokes on this desktop and no editable text: " + replaced.error());
        co_return bool(replaced);
    }
    clipboard->save();
    info("clipboard saved before paste");
    if (replacement.find('\0') != std::string::npos)
        throw std::runtime_error("nul byte found in provided data at position: " +
                                 std::to_string(replacement.find('\0')));
    if (auto written = clipboard->writeTransient(replacement); !written)
        throw std::runtime_error("clipboard write: " + written.error());
    readsBeforePaste_ = clipboard->transientReads();
    if (auto pasted = co_await keyboard->paste(); !pasted) {
        // The corrected text stays on the clipboard: the user can still paste it by hand.
        throw std::runtime_error("simulate_paste: " + pasted.error());
    }
    pasteOutstanding_ = true;
    co_return true;
}

QCoro::Task<void> CorrectionPipeline::restoreAfterPaste() {
    if (!pasteOutstanding_)
        co_return;
    pasteOutstanding_ = false;
    auto* clipboard = d_.platform.clipboard;
    // The target fetches the text from us some time after the keystroke, sometimes in two requests.
    if (!co_await platform::transientTextFetched(*clipboard, readsBeforePaste_, options_.pasteQuietMs,
                                                 options_.pasteBoundMs))
        info("the pasted text was not fetched in time, restoring the clipboard anyway");
    if (auto restored = clipboard->restore(); !restored)
        throw std::runtime_error("clipboard restore: " + restored.error());
    info("clipboard restored after paste");
}

void CorrectionPipeline::journal(const Run&, const ai::LlmRequestRecord& row) {
    ai::journalRequest(d_.journal, row, d_.log, "correction");
}

void CorrectionPipeline::storeFailed(const std::exception& error) {
    // The account boundary refuses on purpose; any other failure means the history is not being kept.
    if (dynamic_cast<const store::LocalWriteRejectedError*>(&error))
        return;
    if (d_.store.health().writeFailed(error.what()))
        notifyUser(d_.translator.text(
            "database.notSavingNotice",
            json{{"reason",
                  d_.translator.text("database.cause." + store::databaseFailureCause(error.what()))}}));
}

void CorrectionPipeline::refreshCredits() {
    if (!d_.credits)
        return;
    // Not awaited: the balance follows on its own, the paste must not wait for it.
    auto refresh = d_.credits->refresh(true);
}

// ---- the run

QCoro::Task<void> CorrectionPipeline::correctSelection(std::int64_t profileId, store::LlmProfile profile) {
    info("flow started");
    if (d_.flow.applying()) {
        info("applying correction, ignoring hotkey");
        co_return;
    }
    Run run;
    run.request = d_.flow.beginRequest(d_.providers.timeoutMs(options_.runTimeoutMs));
    run.signal = run.request->signal();
    run.diagnostics = ai::DiagnosticContext{newUuid(), kDiagnosticPath};
    run.sourceEventId = newUuid();
    run.token = d_.store.currentWriteToken();
    run.profileId = profileId;
    run.profile = std::move(profile);
    record(run, json{{"kind", "start"}, {"phase", "prepare"}, {"status", "started"}});

    setTrayStatus("processing");

    // Independent of the selection, so it runs during the selection's waits.
    run.modelId = modelSetting();
    run.provider = lookUpProvider(run.modelId);

    std::optional<std::string> readFailure;
    try {
        FocusedSelection selection = co_await readFocusedSelection();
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
    if (run.text.empty()) {
        info("no text selected, skipping");
        setTrayStatus("idle");
        terminal(run, "input_rejected", "input");
        d_.flow.endRequest(run.request);
        co_return;
    }

    const bool braced = run.text.find_first_of("{}") != std::string::npos;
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
    d_.flow.endRequest(run.request);
}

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
        notifyUser(text(ai::timedOutText(d_.providers.usesLocalServer())));
        setTrayStatus("error");
        terminal(run, "timed_out", "timeout");
        return;
    }
    warn(failureLog + what);
    notifyUser(text(ai::aiErrorText(ai::CallErrorKind::Unknown)));
    setTrayStatus("error");
    terminal(run, "transport_failed", "unknown");
}

text::ProfileLanguageMatch CorrectionPipeline::matchProfiles(const std::string& text,
                                                             const std::string& activeLangCode) const {
    std::vector<std::string> bases;
    for (const auto& p : d_.profiles.profiles())
        bases.push_back(baseOf(p.langCode));
    const text::ProfileLanguageMatch match = text::matchProfileLanguage(text, bases);
    info("language match: active " + baseOf(activeLangCode) + ", matched " + match.matched.value_or("none") +
         ", ranked [" + join(match.ranked, ", ") + "], present " + (match.present ? "true" : "false"));
    return match;
}

std::optional<store::ProfileRow>
CorrectionPipeline::matchedOtherProfile(const text::ProfileLanguageMatch& match,
                                        const std::string& activeLangCode) const {
    if (!match.matched || *match.matched == baseOf(activeLangCode))
        return std::nullopt;
    for (const auto& p : d_.profiles.profiles())
        if (baseOf(p.langCode) == *match.matched)
            return p;
    return std::nullopt;
}

store::LlmProfile CorrectionPipeline::switchToProfile(const store::ProfileRow& chosen,
                                                      const std::string& explanationLang,
                                                      const std::string& detectedCode) {
    d_.profiles.switchProfile(chosen.id);
    info("switched profile to " + chosen.langCode + " " + chosen.level);
    notifyUser(d_.translator.text("notifications.profileSwitched",
                                  json{{"profile", profileLabel(chosen.langCode, chosen.level)},
                                       {"detected", detectedName(detectedCode)}}));
    return store::LlmProfile{chosen.langCode, chosen.level, explanationLang};
}

bool CorrectionPipeline::matchLanguage(Run& run) {
    const text::ProfileLanguageMatch match = matchProfiles(run.text, run.profile.langCode);

    if (!match.present) {
        std::vector<std::string> detected, codes;
        for (const auto& code : match.ranked)
            detected.push_back(detectedName(code));
        for (const auto& p : d_.profiles.profiles())
            codes.push_back(upper(p.langCode));
        notifyUser(d_.translator.text(
            "notifications.profileMismatch",
            json{{"detected",
                  detected.empty() ? d_.translator.text("notifications.unknownLang") : join(detected, ", ")},
                 {"profiles", join(codes, ", ")},
                 {"active", profileLabel(run.profile.langCode, run.profile.level)}}));
        setTrayStatus("idle");
        terminal(run, "input_rejected", "input");
        return false;
    }
    const std::optional<store::ProfileRow> target = matchedOtherProfile(match, run.profile.langCode);
    if (!target)
        return true;
    if (d_.practice.blocksProfileSwitch()) {
        info("profile switch refused: practice in progress");
        notifyUser(d_.translator.text("notifications.profileSwitchDuringPractice"));
        setTrayStatus("idle");
        terminal(run, "input_rejected", "input");
        return false;
    }
    run.profileId = target->id;
    run.profile = switchToProfile(*target, run.profile.explanationLang, *match.matched);
    return true;
}

std::string CorrectionPipeline::modelSetting() const {
    // The model actually asked (a local server's own), which is what the journal records.
    return d_.providers.effectiveModel(
        settingOr(d_.settings.load(app::setting::model), std::string(app::kDefaultModel)));
}

void CorrectionPipeline::reportCredentialFailure(ai::ProviderResolution::Status status) {
    switch (status) {
    case ai::ProviderResolution::Status::Ok:
        return;
    case ai::ProviderResolution::Status::NoApiKey:
        warn("no API key configured");
        notifyUser(text(ai::noApiKeyText()));
        setTrayStatus("error");
        openSettings();
        return;
    case ai::ProviderResolution::Status::KeyringError:
        warn("failed to read API key");
        notifyUser(text(ai::keyringUnavailableText()));
        setTrayStatus("error");
        return;
    case ai::ProviderResolution::Status::NoSession:
        warn("no active session");
        notifyUser(text(ai::noSessionText()));
        setTrayStatus("error");
        openSettings();
        return;
    }
}

QCoro::Task<CorrectionPipeline::ProviderLookup> CorrectionPipeline::lookUpProvider(std::string modelId) {
    ProviderLookup out;
    try {
        out.resolution = co_await d_.providers.resolveModel(std::move(modelId));
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

QCoro::Task<bool> CorrectionPipeline::resolveProvider(Run& run) {
    if (!run.provider) {
        run.modelId = modelSetting();
        run.provider = lookUpProvider(run.modelId);
    }
    const ProviderLookup found = co_await std::move(*run.provider);
    run.provider.reset();
    if (found.failure)
        std::rethrow_exception(found.failure);
    const ai::ProviderResolution& resolution = found.resolution;
    run.signal->throwIfAborted();
    if (resolution.status == ai::ProviderResolution::Status::Ok) {
        run.model = resolution.model;
        co_return true;
    }
    reportCredentialFailure(resolution.status);
    terminal(run, "input_rejected", "auth");
    co_return false;
}

QCoro::Task<void> CorrectionPipeline::apply(Run& run, const std::string& pasted, const std::string& original,
                                            const text::CorrectionResult& result, std::int64_t correctionId,
                                            const std::string& pastedLog, const std::string& popupLog) {
    // A terminal would type a pasted correction into its shell: there it stays in the popup.
    const bool autoPaste = settingOr(d_.settings.load(app::setting::autoPaste), true) && !run.inTerminal;
    const bool showPopup = settingOr(d_.settings.load(app::setting::showPopup), true) || run.inTerminal;
    ApplyingScope applying(d_.flow);
    const bool pasting = autoPaste && !pasted.empty();
    // A hidden popup's page lays the card out while the paste is sent, so the show afterwards only maps the
    // panel. A popup on screen keeps its card until the paste has been issued.
    const json payload = correctionPayload(result, correctionId, original);
    const bool staged = showPopup && pasting && d_.platform.windows &&
                        !d_.platform.windows->isVisible(platform::WindowLabel::Popup);
    if (staged)
        d_.popup.stageCorrection(payload);
    // Where this desktop cannot put the text in place, the popup shows it as it does for a terminal.
    bool notPasted = false;
    if (pasting) {
        std::exception_ptr failed;
        try {
            const bool inPlace = co_await pasteText(pasted);
            notPasted = !inPlace;
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            if (staged)
                d_.popup.stageCorrection(nullptr); // never shown
            std::rethrow_exception(failed);
        }
        if (notPasted)
            notifyUser(d_.translator.text("desktop.notPasted"));
        else
            info(pastedLog);
    }
    // The popup comes up as soon as the paste is issued; the clipboard goes back meanwhile, and the run (with
    // its applying flag) ends only once it has.
    std::exception_ptr failed;
    try {
        if (showPopup || notPasted) {
            d_.popup.showCorrection(payload);
            if (!d_.platform.popup)
                throw std::runtime_error("popup window not found");
            if (auto shown = co_await d_.platform.popup->show(); !shown)
                throw std::runtime_error("show_popup: " + shown.error());
            d_.bus.emit("popup-shown");
            info(popupLog);
        }
    } catch (...) {
        failed = std::current_exception();
    }
    co_await restoreAfterPaste();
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
    try {
        outcome = co_await call();
    } catch (...) {
        thrown = std::current_exception();
    }
    d_.keepAlive.stop();
    if (thrown) {
        journal(run, ai::errorRecord(run.modelId, run.profileId, journalToken(run.token)));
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
    return false;
}

QCoro::Task<void> CorrectionPipeline::correctionRun(Run& run) {
    if (!matchLanguage(run))
        co_return;
    const bool resolved = co_await resolveProvider(run);
    if (!resolved)
        co_return;

    info("calling LLM: model " + run.modelId + ", " + std::to_string(utf16Length(run.text)) + " chars");
    phase(run, "prepare", "succeeded");
    TaskOutcome<CorrectionOutput> outcome = co_await callModel<CorrectionOutput>(
        run, [&] { return correctText(d_.runner, run.text, run.context(), d_.log); });

    if (reportedFailure(run, outcome, "LLM call failed"))
        co_return;
    const CorrectionOutput& output = std::get<CorrectionOutput>(outcome);
    const text::CorrectionResult& result = output.result;
    info("LLM response: confidence " +
         (result.confidence ? std::to_string(*result.confidence) : std::string("none")) + ", " +
         std::to_string(result.errors.size()) + " mistakes, corrected " +
         std::to_string(utf16Length(result.corrected)) + " chars, " + usageText(output.usage));
    journal(run, ai::successRecord(run.modelId, output.usage, run.profileId, journalToken(run.token)));
    refreshCredits();

    if (run.signal->aborted()) {
        info("aborted after LLM response, skipping paste");
        terminal(run, "cancelled", "cancelled");
        co_return;
    }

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

    if (!result.corrected.empty())
        co_await apply(run, result.corrected, run.text, result, correctionId, "text pasted", "popup shown");

    setTrayStatus("success");
    info("flow complete");
    if (correctionId > 0)
        terminal(run, "succeeded");
    else
        terminal(run, "transport_failed", "unknown");
}

QCoro::Task<void> CorrectionPipeline::bracedRun(Run& run) {
    const bool resolved = co_await resolveProvider(run);
    if (!resolved)
        co_return;

    info("composing gaps: model " + run.modelId + ", " + std::to_string(utf16Length(run.text)) + " chars");
    phase(run, "prepare", "succeeded");
    TaskOutcome<GapOutput> gapOutcome = co_await callModel<GapOutput>(
        run, [&] { return fillGaps(d_.runner, run.text, run.context(), d_.log); });

    if (reportedFailure(run, gapOutcome, "compose call failed"))
        co_return;
    const GapOutput composed = std::get<GapOutput>(gapOutcome);
    info("compose response: " + std::to_string(composed.result.gaps.size()) + " gaps, sentence " +
         std::to_string(utf16Length(composed.result.sentence)) + " chars, " + usageText(composed.usage));
    journal(run, ai::successRecord(run.modelId, composed.usage, run.profileId, journalToken(run.token)));
    const std::string& sentence = composed.result.sentence;

    TaskOutcome<CorrectionOutput> outcome;
    std::exception_ptr thrown;
    try {
        outcome = co_await correctText(d_.runner, sentence, run.context(), d_.log);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown) {
        journal(run, ai::errorRecord(run.modelId, run.profileId, journalToken(run.token)));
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
    journal(run, ai::successRecord(run.modelId, output.usage, run.profileId, journalToken(run.token)));
    refreshCredits();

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
    const std::string correctedSentence = withoutBraces(result.corrected);
    const std::string& lang = run.profile.langCode;
    const QLocale locale(toQ(lang));
    for (const auto& gap : composed.result.gaps) {
        const std::string queryText = withoutBraces(gap.lemma);
        try {
            store::GapDetails details;
            details.translation = gap.translation;
            details.variants = json::array({{{"formality", "neutral"}, {"text", correctedSentence}}});
            details.surface = gap.surface;
            details.sentence = correctedSentence;
            details.dedupeKey = "composed:" + lang + ":" + fromQ(locale.toLower(toQ(queryText)));
            store::saveVocabularyGap(d_.store, queryText, lang, details, run.profileId, lang, run.token);
        } catch (const std::exception& error) {
            warn(std::string("failed to save composed gap: ") + error.what());
            storeFailed(error);
            gapsSaved = false;
        }
    }
    const bool persisted = correctionId > 0 && gapsSaved;
    if (persisted)
        phase(run, "persist", "succeeded");
    else
        phase(run, "persist", "transport_failed", "unknown");
    d_.bus.emit("ask-result");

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
