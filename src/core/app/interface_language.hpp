#pragma once
// The current interface language: how a code is resolved, where the first value comes from, and
// how a change reaches the settings file and every window.
#include "core/base/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::app {

class Translator;

// "en" or "ru" for any code: an exact match (ignoring case and surrounding blanks) wins, then the
// primary subtag (before the first "-" or "_"), else "en".
std::string resolveLanguageCode(std::string_view code);

// What the interface language needs from its surroundings; each member may be left empty.
struct InterfaceLanguageHost {
    // The stored `interfaceLanguage` setting, absent until the user first chose one.
    std::function<std::optional<std::string>()> readStored;
    // Writes `interfaceLanguage`.
    std::function<Result<void>(const std::string&)> store;
    // Sends `interface-language-changed` with the code to every window.
    std::function<void(const std::string&)> emitChanged;
    // Locale codes to fall back on when nothing is stored, best first (the platform locale, then the
    // web view's language); the first non-blank one is used.
    std::function<std::vector<std::string>()> localeCandidates;
};

class InterfaceLanguage {
public:
    using Listener = std::function<void(const std::string&)>;

    // The translator, when given, follows every applied language.
    explicit InterfaceLanguage(InterfaceLanguageHost host, Translator* translator = nullptr);

    const std::string& current() const { return current_; }

    // Called whenever the applied language changes (tray labels, published state).
    void onApplied(Listener listener);

    // The stored value, else the first locale candidate, else "en"; applied, nothing stored.
    std::string initialise();
    // The user's choice: resolve, apply, store, tell every window. The store's failure is reported
    // after the windows were told, since the language is already in use.
    Result<std::string> set(std::string_view code);
    // `interface-language-changed` from another window: applied without storing.
    void applyReceived(std::string_view code);
    // After the profiles load: with no stored choice and an explanation language, set it.
    // Answers whether it set the language.
    Result<bool> seed(const std::optional<std::string>& explanationLanguage);

private:
    std::optional<std::string> stored() const;
    void apply(const std::string& code);

    InterfaceLanguageHost host_;
    Translator* translator_;
    std::string current_ = "en";
    std::vector<Listener> listeners_;
};

} // namespace lumetra::app
