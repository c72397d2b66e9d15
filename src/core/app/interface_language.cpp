/*
 * Holds the current interface language and passes every change through one private step that
 * updates the translator and the listeners. The start value, a user's choice, a message from
 * another window and the seed from a profile all resolve their code first, so that step gets only
 * supported codes. Only a user's choice and the seed also store the code and tell the windows.
 */
#include "core/app/interface_language.hpp"

#include "core/app/i18n.hpp"
#include "core/base/text.hpp"

#include <algorithm>

namespace lumetra::app {

namespace {

bool isSupported(const std::string& code) {
    const auto& codes = supportedLanguages();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool isBlank(const std::string& text) {
    return trim(text).empty();
}

} // namespace

std::string resolveLanguageCode(std::string_view code) {
    const std::string lowered = asciiLower(trim(code));
    if (isSupported(lowered))
        return lowered;
    // With no separator the whole text is kept. "ru-RU" gives "ru", while "de-AT" gives "de",
    // which is not supported and ends as English.
    const std::string primary = lowered.substr(0, lowered.find_first_of("-_"));
    if (isSupported(primary))
        return primary;
    return std::string(kFallbackLanguage);
}

InterfaceLanguage::InterfaceLanguage(InterfaceLanguageHost host, Translator* translator)
    : host_(std::move(host)), translator_(translator) {
    if (translator_)
        translator_->setLanguage(current_);
}

void InterfaceLanguage::onApplied(Listener listener) {
    listeners_.push_back(std::move(listener));
}

std::optional<std::string> InterfaceLanguage::stored() const {
    if (!host_.readStored)
        return std::nullopt;
    auto value = host_.readStored();
    // A blank stored value is treated like an absent one.
    if (value && isBlank(*value))
        return std::nullopt;
    return value;
}

void InterfaceLanguage::apply(const std::string& code) {
    // Compared before the assignment, so listeners run only on a real change and already see the
    // new value through current().
    const bool changed = code != current_;
    current_ = code;
    if (translator_)
        translator_->setLanguage(code);
    if (changed)
        for (const auto& listener : listeners_)
            listener(current_);
}

std::string InterfaceLanguage::initialise() {
    std::string chosen(kFallbackLanguage);
    // A stored value wins even when it is unsupported: it then resolves to English and the locale
    // candidates are not asked.
    if (auto value = stored()) {
        chosen = resolveLanguageCode(*value);
    } else if (host_.localeCandidates) {
        for (const auto& candidate : host_.localeCandidates()) {
            if (!isBlank(candidate)) {
                // The search ends at the first non-blank candidate, supported or not: "", "de-DE",
                // "ru" gives "en".
                chosen = resolveLanguageCode(candidate);
                break;
            }
        }
    }
    apply(chosen);
    return current_;
}

Result<std::string> InterfaceLanguage::set(std::string_view code) {
    const std::string resolved = resolveLanguageCode(code);
    apply(resolved);
    Result<void> written;
    if (host_.store)
        written = host_.store(resolved);
    // Receiving windows use applyReceived, which neither stores nor emits, so the change does not
    // echo.
    if (host_.emitChanged)
        host_.emitChanged(resolved);
    if (!written)
        return Error{written.error()};
    return resolved;
}

void InterfaceLanguage::applyReceived(std::string_view code) {
    apply(resolveLanguageCode(code));
}

Result<bool> InterfaceLanguage::seed(const std::optional<std::string>& explanationLanguage) {
    if (stored() || !explanationLanguage || isBlank(*explanationLanguage))
        return false;
    auto result = set(*explanationLanguage);
    // On this error the language is already applied; only storing it failed.
    if (!result)
        return Error{result.error()};
    return true;
}

} // namespace lumetra::app
