/*
 * Rethrows the captured exception to read its message for the log; anything not derived from
 * std::exception is logged as "unknown failure".
 */
#include "core/base/detach.hpp"

#include "core/base/log.hpp"

#include <stdexcept>

namespace lumetra {

void logEscapedFailure(std::string_view what, std::exception_ptr failure) {
    std::string reason = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    Logger("task").error(std::string(what) + " failed: " + reason);
}

} // namespace lumetra
