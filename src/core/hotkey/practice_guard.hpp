#pragma once
// Whether a practice session forbids switching the language profile right now. The practice session's
// profile-switch guard answers it in the application.
namespace lumetra::hotkey {

class PracticeGuard {
public:
    virtual ~PracticeGuard() = default;
    virtual bool hasActivePractice() const = 0;
    virtual bool isFinalizing() const = 0;
    bool blocksProfileSwitch() const { return hasActivePractice() || isFinalizing(); }
};

// For a correction run where no practice session can exist (benchmarks).
class NoPracticeGuard : public PracticeGuard {
public:
    bool hasActivePractice() const override { return false; }
    bool isFinalizing() const override { return false; }
};

} // namespace lumetra::hotkey
