#pragma once
// Whether a practice session forbids switching the language profile right now. Until practice sessions
// exist, no session is ever running.
namespace lumetra::correction {

class PracticeGuard {
public:
    virtual ~PracticeGuard() = default;
    virtual bool hasActivePractice() const = 0;
    virtual bool isFinalizing() const = 0;
    bool blocksProfileSwitch() const { return hasActivePractice() || isFinalizing(); }
};

class NoPracticeGuard : public PracticeGuard {
public:
    bool hasActivePractice() const override { return false; }
    bool isFinalizing() const override { return false; }
};

} // namespace lumetra::correction
