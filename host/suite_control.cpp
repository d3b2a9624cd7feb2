/*
 * Decides, call by call, whether a suite function runs or fails, and keeps the call counts. A rule
 * stored by fail is looked up by enter, which runSuite calls before the body; rules and omitted
 * suite names share one mutex, while the counters are atomics. The name table and the enum expand
 * the same macro list, so a name's position is its enum value.
 */
#include "host/suite_control.h"

namespace ofxhost {

namespace {

constexpr std::array<const char*, kSuiteFunctionCount> kFunctionNames = {
#define OFXHOST_SUITE_NAME(name) #name,
    OFXHOST_SUITE_FUNCTIONS(OFXHOST_SUITE_NAME)
#undef OFXHOST_SUITE_NAME
};

}  // namespace

const char* suiteFunctionName(SuiteFunction fn) noexcept
{
    return kFunctionNames[static_cast<std::size_t>(fn)];
}

std::optional<SuiteFunction> suiteFunctionByName(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < kFunctionNames.size(); ++i) {
        if (name == kFunctionNames[i]) return static_cast<SuiteFunction>(i);
    }
    return std::nullopt;
}

std::optional<FailRule> SuiteControl::enter(SuiteFunction fn) noexcept
{
    calls_[static_cast<std::size_t>(fn)].fetch_add(1, std::memory_order_relaxed);
    if (!armed_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = rules_.find(fn);
    if (it == rules_.end()) return std::nullopt;
    RuleState& state = it->second;
    const long long call = state.seen++;
    if (call < state.rule.after) return std::nullopt;
    // With after 2 and times 3, calls 0 and 1 run, calls 2 to 4 return the rule and call 5 runs
    // again. The sum is made in long long so that two large ints cannot overflow.
    if (state.rule.times >= 0 && call >= static_cast<long long>(state.rule.after) + state.rule.times) {
        return std::nullopt;
    }
    return state.rule;
}

void SuiteControl::fail(SuiteFunction fn, FailRule rule)
{
    std::lock_guard lock(mu_);
    // Replaces the whole state, so setting a rule again restarts its count at 0.
    rules_[fn] = RuleState{rule, 0};
    armed_.store(true, std::memory_order_release);
}

void SuiteControl::clearFailures()
{
    std::lock_guard lock(mu_);
    rules_.clear();
    armed_.store(false, std::memory_order_release);
}

std::uint64_t SuiteControl::calls(SuiteFunction fn) const noexcept
{
    return calls_[static_cast<std::size_t>(fn)].load(std::memory_order_relaxed);
}

void SuiteControl::resetCalls() noexcept
{
    for (auto& count : calls_) count.store(0, std::memory_order_relaxed);
}

void SuiteControl::omitSuite(std::string name)
{
    std::lock_guard lock(mu_);
    omitted_.insert(std::move(name));
}

void SuiteControl::restoreSuite(std::string_view name)
{
    std::lock_guard lock(mu_);
    if (auto it = omitted_.find(name); it != omitted_.end()) omitted_.erase(it);
}

bool SuiteControl::suiteOmitted(std::string_view name) const
{
    std::lock_guard lock(mu_);
    return omitted_.find(name) != omitted_.end();
}

}  // namespace ofxhost
